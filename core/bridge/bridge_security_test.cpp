// What the bridge must never do, whatever a page or a program on this
// computer sends it: listen beyond this computer, answer for another host,
// hand cross-origin headers to an origin that is not allowed, let a session
// name out of its folder, or ask the logger for anything but reads.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/bridge/request_policy.h"
#include "core/bridge/sim_bridge_fixture_testing.h"
#include "core/sessions/session_info.h"

namespace vellastra {
namespace {

using namespace vellastra::testing;

class BridgeSecurityTest : public SimBridgeFixture {
 protected:
  std::optional<HttpReply> send(const std::string& request) { return ask(port_, request); }

  std::string hostLine() const { return "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n"; }
};

// The errno of a connect to `address`:port; 0 when it was taken.
int connectError(const char* address, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return errno;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  ::inet_pton(AF_INET, address, &to.sin_addr);
  const int result = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 ? 0 : errno;
  ::close(fd);
  return result;
}

// The local addresses of the listening IPv4 sockets on `port`, as the kernel
// lists them ("0100007F" is 127.0.0.1).
std::vector<std::string> listeningAddresses(std::uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  std::vector<std::string> found;
  char wanted[8];
  std::snprintf(wanted, sizeof wanted, "%04X", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (state == "0A" && local.substr(local.find(':') + 1) == wanted) {
      found.push_back(local.substr(0, local.find(':')));
    }
  }
  return found;
}

TEST_F(BridgeSecurityTest, TheBridgeListensOnThisComputersLoopbackOnly) {
  startBridge();
  EXPECT_EQ(listeningAddresses(port_), std::vector<std::string>{"0100007F"});
  EXPECT_EQ(connectError("127.0.0.1", port_), 0);
  EXPECT_EQ(connectError("127.0.0.2", port_), ECONNREFUSED)
      << "bound to 127.0.0.1, not to loopback";
}

// A page elsewhere that points a name of its own at 127.0.0.1 (DNS rebinding)
// sends its own Host: refused, on every route, before anything else is done.
TEST_F(BridgeSecurityTest, ARequestAddressedToAnotherHostIsRefusedOnEveryRoute) {
  startBridge();
  const std::string port = std::to_string(port_);
  const std::vector<std::string> hosts = {
      "evil.example",
      "evil.example:" + port,
      "127.0.0.1.evil.example:" + port,
      "127.0.0.1:" + port + ".evil.example",
      "localhost:" + port + "@evil.example",
      "[::1]:" + port,
      "0.0.0.0:" + port,
      "127.0.0.2:" + port,
      "127.0.0.1:0" + port,
      "127.0.0.1: " + port,
      "localhost.:" + port,
      siteHost + ":" + port,
      "",
  };
  const std::vector<std::string> requests = {"GET / ",
                                             "GET /status ",
                                             "GET /sessions ",
                                             "GET /sessions/a_0001.xrz ",
                                             "OPTIONS /sessions ",
                                             "POST /status "};
  for (const std::string& host : hosts) {
    for (const std::string& start : requests) {
      const std::optional<HttpReply> reply =
          send(start + "HTTP/1.1\r\nHost: " + host + "\r\nOrigin: " + site() + "\r\n\r\n");
      ASSERT_TRUE(reply) << host << " " << start;
      EXPECT_EQ(reply->status, 403) << host << " " << start;
      EXPECT_NE(reply->body.find(R"("error":"host")"), std::string::npos) << host << " " << start;
      EXPECT_FALSE(reply->has("Access-Control-Allow-Origin")) << host << " " << start;
    }
  }
}

// Cross-origin headers go to the website's own origins and local development
// pages only, whatever the route, the method or the logger's state.
TEST_F(BridgeSecurityTest, NoOriginOutsideTheAllowedListEverGetsCorsHeaders) {
  startSim(sim::generateSessions(1, 3));
  startBridge(simLogger());
  const std::vector<std::string> foreign = {
      "https://evil.example",
      "https://" + siteHost + ".evil.example",
      "https://evil" + siteHost,
      "https://www." + siteHost + "/",
      "https://" + siteHost + ":443",
      "HTTPS://" + siteHost,
      "http://" + siteHost,
      "http://localhost.evil.example",
      "http://localhost:",
      "http://localhost:123456",
      "http://localhost:5173/",
      "https://localhost:5173",
      "http://127.0.0.1:5173",
      "http://[::1]:5173",
      "null",
      "file://",
  };
  const std::vector<std::string> requests = {
      "GET / ",
      "GET /status ",
      "GET /sessions ",
      "GET /sessions/a_0001.xrz ",
      "GET /sessions/..%2Fa.xrz ",
      "GET /nothing ",
      "OPTIONS /sessions ",
      "POST /status ",
      "HEAD / ",
  };
  for (const std::string& origin : foreign) {
    ASSERT_FALSE(isAllowedOrigin(origin)) << origin;
    for (const std::string& start : requests) {
      const std::optional<HttpReply> reply =
          send(start + "HTTP/1.1\r\n" + hostLine() + "Origin: " + origin +
               "\r\nAccess-Control-Request-Method: GET\r\n"
               "Access-Control-Request-Private-Network: true\r\n\r\n");
      ASSERT_TRUE(reply) << origin << " " << start;
      EXPECT_EQ(reply->status, 403) << origin << " " << start;
      for (const char* header :
           {"Access-Control-Allow-Origin", "Access-Control-Expose-Headers",
            "Access-Control-Allow-Methods", "Access-Control-Allow-Private-Network"}) {
        EXPECT_FALSE(reply->has(header)) << origin << " " << start << ": " << header;
      }
    }
  }
  EXPECT_TRUE(sim_->fileRequests().empty()) << "a refused page never reaches the logger";
}

// No name that the request can carry leaves the session folder or the
// logger's "1:/mem/", escaped or not.
TEST_F(BridgeSecurityTest, NoSessionNameThatLeavesItsFolderPassesTheCheck) {
  startSim(sim::generateSessions(1, 3));
  startBridge(simLogger());
  const std::vector<std::string> names = {
      "..",
      "..%2F..%2Fetc%2Fpasswd",
      "%2E%2E%2Fa_0001.xrz",
      "..%2fa_0001.xrz",
      "a%2F..%2F..%2Fb.xrz",
      "%2Fetc%2Fa.xrz",
      "a%5C..%5Cb.xrz",
      "..%5Ca_0001.xrz",
      "a_0001.xrz%00.txt",
      "a_0001.xrz%2F",
      "C:%5Ca.xrz",
      "1:%2Fmem%2Fa.xrz",
      "a_0001.xrz%0D%0A",
      "%C0%AE%C0%AE%2Fa.xrz",
      "a%252Fb.xrz",
      ".xrz",
      "a_0001.xrz.",
      "a%20b.xrz",
      std::string(65, 'a') + ".xrz",
  };
  for (const std::string& raw : names) {
    const std::string decoded = percentDecode(raw).value_or(raw);
    EXPECT_FALSE(isSessionFileName(decoded)) << raw;
    const std::optional<HttpReply> reply = get("/sessions/" + raw, site());
    ASSERT_TRUE(reply) << raw;
    EXPECT_EQ(reply->status, 400) << raw;
    EXPECT_NE(reply->body.find(R"("error":"bad-name")"), std::string::npos) << raw;
  }
  EXPECT_TRUE(sim_->fileRequests().empty());
}

// Every route and outcome the page can cause, against the simulated logger:
// all it ever sees are greetings, file requests for the list or a listed
// session under "1:/mem/", and requests for data.
TEST_F(BridgeSecurityTest, TheBridgeOnlyEverReadsFromTheLogger) {
  startSim(sim::generateSessions(3, 3, {9000}));
  SightingLimits sighting = quickSighting();
  sighting.interfaces = [] { return std::vector<LocalInterface>{{"en0", "127.0.0.2"}}; };
  startBridge(simLogger(), quickTimings(), sighting);
  const std::string allowed = "http://localhost:5173";
  for (const char* path : {"/status", "/sessions", "/sessions/a_0002.xrz", "/sessions/A_0003.XRZ",
                           "/sessions/z_9999.xrz", "/"}) {
    ASSERT_TRUE(get(path, allowed)) << path;
  }
  for (const std::string method : {"OPTIONS", "POST", "PUT", "DELETE", "PATCH"}) {
    ASSERT_TRUE(send(method + " /sessions/a_0001.xrz HTTP/1.1\r\n" + hostLine() + "Origin: " +
                     allowed + "\r\nAccess-Control-Request-Method: " + method + "\r\n\r\n"));
  }

  EXPECT_EQ(sim_->otherRequests(), 0);
  EXPECT_GT(sim_->helloRequests(), 0);
  const std::vector<std::string> allowedFiles = {"", "1:/mem/a_0002.xrz", "1:/mem/a_0003.xrz"};
  const std::vector<std::string> asked = sim_->fileRequests();
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "1:/mem/a_0002.xrz"), 1);
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "1:/mem/a_0003.xrz"), 1);
  for (const std::string& name : asked) {
    EXPECT_NE(std::find(allowedFiles.begin(), allowedFiles.end(), name), allowedFiles.end())
        << "asked for " << name;
  }
  for (const std::int64_t offset : sim_->requestedOffsets()) {
    EXPECT_GE(offset, 0);
    EXPECT_LE(offset, 9000);
  }
}

}  // namespace
}  // namespace vellastra
