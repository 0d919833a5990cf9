/*
 * Drives a running bridge over loopback TCP and checks what a client receives and what the log
 * records. Most tests start a bridge through the fixture, which sets port_, then send raw request
 * text and compare the parsed reply or the captured log lines; tests about timing, partial heads
 * and connection limits hold sockets of their own. Startup has to come first, because the port is
 * picked only when the bridge binds. The fixture's teardown waits until no connection is open, so
 * sockets a test still holds delay it. The listening tests at the end do without the fixture: one
 * builds a server on a port already taken, the other only checks the error texts.
 */
#include "core/bridge/bridge_server.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/base/log.h"
#include "core/bridge/bridge_testing.h"
#include "core/link/link_config.h"
#include "core/link/loopback_ports_testing.h"

namespace vellastra {
namespace {

using namespace vellastra::testing;
using namespace std::chrono_literals;

// One request and what must come back. The request is raw text, so a case can send heads that an
// HTTP client library would not build, such as two Host headers.
struct PolicyCase {
  std::string name;
  std::string request;  // "{port}" stands for the bridge's port
  int status;
  std::string error;  // the JSON "error", empty for replies that are not errors
  // Whether the reply must carry the CORS headers. Errors such as 404 or 405 carry them too when
  // the Origin is an allowed one, since a browser would otherwise keep the error text from the
  // page.
  bool cors;
  std::string log = {};  // a line the bridge must log, if any
};

// Replaces each placeholder: with port 40001, "Host: localhost:{port}" becomes "Host:
// localhost:40001".
std::string withPort(std::string text, std::uint16_t port) {
  // The search restarts from the front after each replacement and still ends, because the digits
  // put in cannot form a new placeholder. The 6 in the replacement is the length of "{port}".
  for (std::size_t at; (at = text.find("{port}")) != std::string::npos;)
    text.replace(at, 6, std::to_string(port));
  return text;
}

// Cuts the value out by text search instead of parsing JSON, so it relies on "error" being the
// first key and on no space after the colon. A body that starts {"error":"host","message": gives
// "host".
std::string errorOf(const HttpReply& reply) {
  const std::string key = R"({"error":")";
  const std::size_t at = reply.body.find(key);
  // Status replies, plain text and empty bodies end here, which matches the empty error that their
  // cases expect.
  if (at == std::string::npos) return "";
  return reply.body.substr(at + key.size(),
                           reply.body.find('"', at + key.size()) - at - key.size());
}

// Each test must call startBridge before it uses port_ or server_: the port is 0 and the server
// pointer is null until then.
class BridgeServerTest : public BridgeFixture {};

// Every refusal logged: the cases read the lines.
BridgeTimings loggingEveryRefusal() {
  BridgeTimings timings = quickTimings();
  // With a longer interval, cases refused for the same reason would hide each other: the cases
  // "empty session name", "escaped path" and "long name cut in the log" each expect their own line
  // about a bad session name.
  timings.refusalLog.interval = 0;
  return timings;
}

// Sends the cases one after another to the same bridge, each on its own connection, and checks
// status, error, headers and log line together.
TEST_F(BridgeServerTest, HostOriginAndPreflightRules) {
  startBridge(unnamedLoopbackLogger(), loggingEveryRefusal());
  const std::string host = "Host: 127.0.0.1:{port}\r\n";
  const std::string origin = "Origin: " + site() + "\r\n";
  // The expected error names the rule that refuses first, so the table also fixes the order of the
  // checks. Two Hosts together with two Origins give 400 "host", not 403 "origin".
  const std::vector<PolicyCase> cases = {
      {"status without origin", "GET /status HTTP/1.1\r\n" + host + "\r\n", 200, "", false},
      {"status with origin", "GET /status HTTP/1.1\r\n" + host + origin + "\r\n", 200, "", true},
      {"localhost host", "GET /status HTTP/1.1\r\nHost: localhost:{port}\r\n\r\n", 200, "", false},
      {"upper-case host", "GET /status HTTP/1.1\r\nHost: LOCALHOST:{port}\r\n\r\n", 200, "", false},
      {"query dropped", "GET /status?x=1 HTTP/1.1\r\n" + host + "\r\n", 200, "", false},
      {"no host", "GET /status HTTP/1.1\r\n\r\n", 403, "host", false,
       "[serve] WARNING: refused GET /status: Host missing is not this helper"},
      {"host without port", "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 403, "host", false},
      {"host with port 80", "GET /status HTTP/1.1\r\nHost: 127.0.0.1:80\r\n\r\n", 403, "host",
       false, "refused GET /status: Host 127.0.0.1:80 is not this helper"},
      {"ipv6 host", "GET /status HTTP/1.1\r\nHost: [::1]:{port}\r\n\r\n", 403, "host", false},
      {"bad host before origin", "GET /sessions HTTP/1.1\r\nHost: evil:1\r\n" + origin + "\r\n",
       403, "host", false},
      {"origin with slash", "GET /status HTTP/1.1\r\n" + host + "Origin: " + site() + "/\r\n\r\n",
       403, "origin", false, "refused GET /status from " + site() + "/: not " + siteHost},
      {"origin on 127.0.0.1",
       "GET /status HTTP/1.1\r\n" + host + "Origin: http://127.0.0.1:5173\r\n\r\n", 403, "origin",
       false},
      // No browser sends two Origins, nor two Hosts: which one counts is for
      // no one to guess.
      {"two origins, the allowed one last",
       "GET /status HTTP/1.1\r\n" + host + "Origin: http://evil.example\r\n" + origin + "\r\n", 403,
       "origin", false, "refused GET /status from more than one Origin: not " + siteHost},
      {"the allowed origin twice", "GET /sessions HTTP/1.1\r\n" + host + origin + origin + "\r\n",
       403, "origin", false},
      {"two hosts, ours last",
       "GET /sessions HTTP/1.1\r\nHost: evil.example:{port}\r\n" + host + origin + "\r\n", 400,
       "host", false, "[serve] WARNING: refused GET /sessions: more than one Host header"},
      {"our host twice", "GET /status HTTP/1.1\r\n" + host + "hOsT: localhost:{port}\r\n\r\n", 400,
       "host", false},
      {"two hosts and two origins",
       "GET /status HTTP/1.1\r\n" + host + origin + host + origin + "\r\n", 400, "host", false},
      {"upper-case header name", "GET /status HTTP/1.1\r\n" + host + "ORIGIN:https://evil\r\n\r\n",
       403, "origin", false},
      {"preflight without origin", "OPTIONS /sessions HTTP/1.1\r\n" + host + "\r\n", 403, "origin",
       false},
      {"preflight for post",
       "OPTIONS /sessions HTTP/1.1\r\n" + host + origin +
           "Access-Control-Request-Method: POST\r\n\r\n",
       405, "method", true},
      {"preflight for get",
       "OPTIONS /anything HTTP/1.1\r\n" + host + origin +
           "Access-Control-Request-Method: get\r\n\r\n",
       204, "", true},
      {"post", "POST /status HTTP/1.1\r\n" + host + origin + "\r\n", 405, "method", true},
      // A reply to HEAD has no body: it would be taken for the next reply.
      {"head without origin", "HEAD / HTTP/1.1\r\n" + host + "\r\n", 405, "", false},
      {"lower-case get", "get / HTTP/1.0\r\n" + host + "\r\n", 200, "", false},
      {"capital path", "GET /Status HTTP/1.1\r\n" + host + origin + "\r\n", 404, "not-found", true},
      {"sessions lookalike", "GET /sessions-x HTTP/1.1\r\n" + host + origin + "\r\n", 404,
       "not-found", true},
      {"favicon", "GET /favicon.ico HTTP/1.1\r\n" + host + "\r\n", 404, "not-found", false},
      {"sessions without origin", "GET /sessions HTTP/1.1\r\n" + host + "\r\n", 403, "origin",
       false, "[serve] WARNING: refused /sessions: no Origin header"},
      {"session without origin", "GET /sessions/a_0001.xrz HTTP/1.1\r\n" + host + "\r\n", 403,
       "origin", false},
      {"empty session name", "GET /sessions/ HTTP/1.1\r\n" + host + origin + "\r\n", 400,
       "bad-name", true, "[serve] WARNING: refused a session name that is not a file name: "},
      {"escaped path", "GET /sessions/..%2Fx.xrz HTTP/1.1\r\n" + host + origin + "\r\n", 400,
       "bad-name", true, "not a file name: ..%2Fx.xrz"},
      {"two dots", "GET /sessions/a.b.xrz HTTP/1.1\r\n" + host + origin + "\r\n", 400, "bad-name",
       true},
      {"long name cut in the log",
       "GET /sessions/" + std::string(70, 'n') + " HTTP/1.1\r\n" + host + origin + "\r\n", 400,
       "bad-name", true, "not a file name: " + std::string(60, 'n')},
  };
  for (const PolicyCase& c : cases) {
    // A fresh capture for each case, so a line logged for an earlier case cannot satisfy this one.
    LogCapture log;
    const std::optional<HttpReply> reply = ask(port_, withPort(c.request, port_));
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(reply->status, c.status) << c.name;
    EXPECT_EQ(errorOf(*reply), c.error) << c.name << ": " << reply->body;
    // The two CORS headers must appear together or not at all. A reply refused for its Host or
    // Origin has neither.
    EXPECT_EQ(reply->has("Access-Control-Allow-Origin"), c.cors) << c.name;
    EXPECT_EQ(reply->has("Access-Control-Expose-Headers"), c.cors) << c.name;
    EXPECT_EQ(reply->header("Connection"), "close") << c.name;
    // Holds for empty bodies too: the 204 preflight and the reply to HEAD must both say 0.
    EXPECT_EQ(reply->header("Content-Length"), std::to_string(reply->body.size())) << c.name;
    // Allow belongs to 405 replies alone; its absence is checked on the other statuses.
    EXPECT_EQ(reply->has("Allow"), c.status == 405) << c.name;
    if (!c.error.empty()) {
      EXPECT_EQ(reply->header("Content-Type"), "application/json; charset=utf-8") << c.name;
    }
    if (c.cors) {
      EXPECT_EQ(reply->header("Access-Control-Allow-Origin"), site()) << c.name;
    }
    if (!c.log.empty()) {
      EXPECT_TRUE(log.contains(c.log)) << c.name << ": no log line " << c.log;
    }
  }
}

// Compares whole bodies, so both the wording and the order of the JSON keys are fixed here. A
// change of text in the bridge needs the same change in this test.
TEST_F(BridgeServerTest, RefusalMessages) {
  startBridge();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  EXPECT_EQ(
      ask(port_, "GET / HTTP/1.1\r\n\r\n")->body,
      R"({"error":"host","message":"This helper only answers requests addressed to 127.0.0.1:)" +
          std::to_string(port_) + R"(."})");
  EXPECT_EQ(ask(port_, "GET / HTTP/1.1\r\n" + host + "Origin: x\r\n\r\n")->body,
            R"({"error":"origin","message":"This helper only answers )" + siteHost + R"(."})");
  EXPECT_EQ(
      ask(port_, "GET / HTTP/1.1\r\n" + host + host + "\r\n")->body,
      R"({"error":"host","message":"This helper only answers requests with a single Host header."})");
  // A preflight without an Origin has a message of its own, although its error is "origin" like
  // that of a foreign Origin.
  EXPECT_EQ(ask(port_, "OPTIONS / HTTP/1.1\r\n" + host + "\r\n")->body,
            R"({"error":"origin","message":"A preflight needs an Origin."})");
  EXPECT_EQ(ask(port_, "PUT / HTTP/1.1\r\n" + host + "\r\n")->body,
            R"({"error":"method","message":"This helper is read-only: GET only."})");
  EXPECT_EQ(ask(port_, "OPTIONS / HTTP/1.1\r\n" + host +
                           "Origin: http://localhost\r\n"
                           "Access-Control-Request-Method: DELETE\r\n\r\n")
                ->body,
            R"({"error":"method","message":"This helper is read-only."})");
  // The same request without an Origin is fine for /status, but session data needs one, so this
  // path is refused.
  EXPECT_EQ(get("/sessions")->body,
            R"({"error":"origin","message":"Sessions are only served to )" + siteHost + R"(."})");
  // The expected body contains \/ because the slashes in the message are escaped in the JSON.
  EXPECT_EQ(get("/nothing", "http://localhost:5173")->body,
            R"({"error":"not-found","message":"No such endpoint. Try \/status or \/sessions."})");
  EXPECT_EQ(get("/sessions/a", "http://localhost")->body,
            R"({"error":"bad-name","message":"That is not a MyChron session file name."})");
}

// A bare CR or LF inside a request line or header is quoted as an escape, so
// that it cannot split a warning into a line that looks like the agent's own.
TEST_F(BridgeServerTest, RefusalLinesQuoteTheRequestsControlCharacters) {
  // The default log interval is enough here: the three requests are refused for their Host, their
  // Origin and their session name, so they count as different kinds and do not hold each other
  // back.
  startBridge();
  LogCapture log;
  const std::string fake = "12:00:00 [serve] GET /sessions/a_0001.xrz";
  // The bare CR sits in the path and the bare LF in the Host value; the text after the LF imitates
  // a log line of a served session.
  ask(port_, "GET /x\ry HTTP/1.1\r\nHost: evil\n" + fake + "\r\n\r\n");
  ask(port_, "GET /z HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                 "\r\nOrigin: http://e\n" + fake + "\r\n\r\n");
  ask(port_, getRequest(port_, "/sessions/a%0d%0a\x1b", "http://localhost"));
  EXPECT_TRUE(log.contains("[serve] WARNING: refused GET /x\\ry: Host evil\\n" + fake +
                           " is not this helper"));
  EXPECT_TRUE(log.contains("[serve] WARNING: refused GET /z from http://e\\n" + fake));
  EXPECT_TRUE(log.contains("refused a session name that is not a file name: a%0d%0a\\u001b"));
  // Checks the other captured lines as well, not just the three expected ones.
  for (const std::string& line : log.lines()) {
    EXPECT_EQ(line.find_first_of("\r\n\x1b"), std::string::npos) << line;
  }
}

// What an <img> tag on any page sends, as fast as the bridge answers, fills
// neither the log nor the journal: one line per kind of refusal and origin in
// each interval, each field cut to a bound, and the count of the rest once the
// interval has passed, whether or not another request comes.
TEST_F(BridgeServerTest, AFloodOfRefusalsLogsOneLinePerKindAndOriginThenTheCount) {
  BridgeTimings timings = quickTimings();
  timings.refusalLog.interval = 0.3;
  const auto step = std::make_shared<std::atomic<int>>(0);  // outlives the test's body
  // A clock that stands still until step is raised. However slowly the 100 requests run, they fall
  // into one interval, so the test does not depend on the machine's speed.
  timings.refusalLog.now = [step, start = Clock::now()] {
    return start + std::chrono::milliseconds(300) * step->load();
  };
  startBridge(unnamedLoopbackLogger(), timings);
  LogCapture log;
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  const std::string longPath = "/sessions/" + std::string(16000, 'A');
  const std::string foreign = "Origin: https://evil.example\r\n";
  // Four requests but three kinds of refusal: the first two both lack an Origin and share one
  // line, though their paths differ. The last has a wrong Host and a foreign Origin, and is logged
  // for its Host.
  const std::vector<std::string> flood = {
      "GET " + longPath + " HTTP/1.1\r\n" + host + "\r\n",
      "GET /sessions HTTP/1.1\r\n" + host + "\r\n",
      "GET " + longPath + " HTTP/1.1\r\n" + host + foreign + "\r\n",
      "GET /status HTTP/1.1\r\nHost: evil.example:" + std::to_string(port_) + "\r\n" + foreign +
          "\r\n",
  };
  for (int round = 0; round < 25; ++round) {
    for (const std::string& request : flood) {
      const std::optional<HttpReply> reply = ask(port_, request);
      ASSERT_TRUE(reply);
      ASSERT_EQ(reply->status, 403);
    }
  }
  // The path is 10 + 16000 = 16,010 bytes long; the log keeps its first 100 and states the full
  // size.
  const std::string cutPath = std::string(longPath, 0, 100) + "… (16,010 bytes)";
  EXPECT_EQ(
      log.lines(),
      (std::vector<std::string>{
          "[serve] WARNING: refused " + cutPath + ": no Origin header",
          "[serve] WARNING: refused GET " + cutPath + " from https://evil.example: not " + siteHost,
          "[serve] WARNING: refused GET /status: Host evil.example:" + std::to_string(port_) +
              " is not this helper",
      }));

  // Moves the clock on by exactly one interval, 300 ms. No request follows, so the counts have to
  // come from the accept loop by itself.
  step->store(1);
  EXPECT_TRUE(eventually([&] { return log.count("more like it in the last 0.3 s") == 3; }))
      << "no counts of the refusals held back";
  // Two requests in each of 25 rounds make 50 refusals without an Origin; one was logged, which
  // leaves 49. The other two kinds had 25 each, which leaves 24.
  EXPECT_TRUE(log.contains("no Origin header …and 49 more like it in the last 0.3 s"));
  EXPECT_TRUE(log.contains("from https://evil.example: not " + siteHost + " …and 24 more like it"));
  EXPECT_TRUE(log.contains("is not this helper …and 24 more like it"));
  // The bound covers the count lines too, which repeat the shortened text of the refusal.
  for (const std::string& line : log.lines()) EXPECT_LT(line.size(), 300u) << line;
}

TEST_F(BridgeServerTest, PreflightGrantsPrivateNetworkAccessOnlyWhenAsked) {
  startBridge();
  const std::string head =
      "OPTIONS /sessions HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
      "\r\nOrigin: " + site() + "\r\nAccess-Control-Request-Method: GET\r\n";
  // The value is compared without regard to case, and "false" means the same as leaving the header
  // out.
  const std::pair<std::string, bool> cases[] = {
      {"Access-Control-Request-Private-Network: true\r\n", true},
      {"Access-Control-Request-Private-Network: TRUE\r\n", true},
      {"Access-Control-Request-Private-Network: false\r\n", false},
      {"", false},
  };
  for (const auto& [header, granted] : cases) {
    const std::optional<HttpReply> reply = ask(port_, head + header + "\r\n");
    ASSERT_TRUE(reply) << header;
    EXPECT_EQ(reply->statusLine, "HTTP/1.1 204 No Content");
    EXPECT_EQ(reply->header("Access-Control-Allow-Private-Network"),
              granted ? std::optional<std::string>("true") : std::nullopt)
        << header;
    EXPECT_EQ(reply->header("Access-Control-Allow-Methods"), "GET, OPTIONS");
    EXPECT_EQ(reply->header("Access-Control-Max-Age"), "600");
    EXPECT_EQ(reply->header("Access-Control-Allow-Origin"), site());
    EXPECT_EQ(reply->header("Content-Length"), "0");
    EXPECT_EQ(reply->body, "");
    // The grant is the tenth header. Counting them makes the test fail when a header is added that
    // it does not know about.
    EXPECT_EQ(reply->headers.size(), granted ? 10u : 9u);
  }
}

TEST_F(BridgeServerTest, TheRootGivesAHintAndStatusWorksWithoutALogger) {
  startBridge();
  // The allowed origin here is plain localhost, and the reply must name that origin, not the
  // website's.
  const std::optional<HttpReply> hint = get("/", "http://localhost");
  ASSERT_TRUE(hint);
  EXPECT_EQ(hint->header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(hint->body, "Vellastra 1.1.1. Open https://www." + siteHost +
                            " and choose Download from MyChron (WiFi).\n");
  EXPECT_EQ(hint->header("Access-Control-Allow-Origin"), "http://localhost");

  const std::optional<HttpReply> status = get("/status");
  ASSERT_TRUE(status);
  // Compared as exact text, so a new, renamed or reordered field in the status fails here.
  EXPECT_EQ(
      status->body,
      R"({"api":1,"app":"kartsync","busy":false,"device":{"address":"127.0.0.1","found":false,)"
      R"("keepalive":"not-checked","onDeviceNetwork":false},"kind":"cli","version":"1.1.1"})");
}

// An unsupported version, a request line without a version and an empty request line each end the
// connection without an answer.
TEST_F(BridgeServerTest, RequestsThatCannotBeParsedGetNoReply) {
  startBridge();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  for (const std::string& request : {"GET /status HTTP/2\r\n" + host + "\r\n",
                                     "GET /status\r\n" + host + "\r\n", "\r\n" + host + "\r\n"}) {
    const RawReply reply = askRaw(port_, request);
    // The close is checked separately, since an empty read alone could also mean that the bridge
    // was still waiting.
    EXPECT_TRUE(reply.closed) << request;
    EXPECT_TRUE(reply.bytes.empty()) << request;
  }
}

TEST_F(BridgeServerTest, ARequestInPiecesIsAnswered) {
  startBridge();
  TCPSocket socket = connectTo(port_);
  const std::string request = getRequest(port_, "/status");
  // Pieces of 7 bytes cut through words and headers, so the bridge has to join what it reads. The
  // pauses make separate arrivals likely, and their sum must stay well below the read limit of 3
  // seconds.
  for (std::size_t at = 0; at < request.size(); at += 7) {
    socket.send(asBytes(std::string_view(request).substr(at, 7)), 1.0);
    std::this_thread::sleep_for(10ms);
  }
  const std::optional<HttpReply> reply = parseReply(readAll(socket, 10).bytes);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
}

TEST_F(BridgeServerTest, AHeadLongerThanTheLimitIsParsedFromWhatWasRead) {
  startBridge();
  // The head has no closing blank line. A 200 therefore shows that the bridge stopped at its size
  // limit and did not wait for the end; running into the read limit would give no reply. Host
  // comes before the long header so that it lies within the part that is read.
  const std::string request = "GET /status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                              "\r\nX-Long: " + std::string(20000, 'y');
  TCPSocket socket = connectTo(port_);
  try {
    socket.send(asBytes(request), 5.0);
  } catch (const SocketError&) {
    // the bridge may stop reading and answer before all of it went out
  }
  const std::optional<HttpReply> reply = parseReply(readAll(socket, 10).bytes);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
}

// Reads what the bridge sends back while, when `trickle`, sending one more
// byte of the head every 50 ms; until the bridge closes or `limit` seconds pass.
RawReply readWhileTrickling(TCPSocket& socket, bool trickle, double limit) {
  // The reply's closed flag stays false when the limit runs out first, which lets the caller tell
  // a dropped connection from one left open.
  RawReply reply;
  const auto began = std::chrono::steady_clock::now();
  while (!reply.closed &&
         std::chrono::steady_clock::now() - began < std::chrono::duration<double>(limit)) {
    if (trickle) {
      try {
        socket.send(asBytes("X"), 1.0);
      } catch (const SocketError&) {
        reply.closed = true;  // the bridge has closed its end
        break;
      }
    }
    // The short read also sets the pace: it waits up to 50 ms for bytes before the next one is
    // sent.
    const RawReply piece = readAll(socket, 0.05);
    reply.bytes.insert(reply.bytes.end(), piece.bytes.begin(), piece.bytes.end());
    reply.closed = piece.closed;
  }
  return reply;
}

// The read limit holds for the whole head: a client that sends nothing more,
// or one byte now and then, is dropped without a reply once it has passed.
TEST_F(BridgeServerTest, TheWholeHeadMustArriveWithinTheReadLimit) {
  BridgeTimings timings = quickTimings();
  timings.readTimeout = 0.3;
  startBridge(unnamedLoopbackLogger(), timings);
  // The trickling client is the harder case: a byte about every 50 ms would keep restarting a 0.3
  // second limit that applied to single reads.
  for (const bool trickle : {false, true}) {
    TCPSocket socket = connectTo(port_);
    socket.send(asBytes("GET /status HTTP/1.1\r\n"), 1.0);
    const auto began = std::chrono::steady_clock::now();
    const RawReply reply = readWhileTrickling(socket, trickle, 5.0);
    const double waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_TRUE(reply.closed) << trickle;
    EXPECT_TRUE(reply.bytes.empty()) << trickle;
    // Slightly less than the 0.3 second limit, because the bridge may have started its clock
    // before this measurement began. The upper bound lies below the 5 seconds that the helper
    // waits, so a connection that is not dropped fails the test.
    EXPECT_GE(waited, 0.25) << trickle;
    EXPECT_LT(waited, 3.0) << trickle;
  }
}

TEST_F(BridgeServerTest, The33rdConnectionIsClosedWithoutAByte) {
  startBridge();
  std::vector<TCPSocket> held;
  // These connections send nothing, so each keeps its place until the read limit of 3 seconds
  // drops it. The checks that count on 32 or 31 open connections have to be done before then.
  for (int i = 0; i < 32; ++i) held.push_back(connectTo(port_));
  // A connect can succeed before the accept loop has counted the connection, so the test waits for
  // the count before it opens one more.
  ASSERT_TRUE(eventually([&] { return server_->openConnections() == 32; }));

  TCPSocket surplus = connectTo(port_);
  const RawReply refused = readAll(surplus, 5);
  EXPECT_TRUE(refused.closed);
  EXPECT_TRUE(refused.bytes.empty());
  // The surplus connection must not remain in the count, or the places would slowly run out.
  EXPECT_EQ(server_->openConnections(), 32);

  held.front().close();  // one of the 32 ends: the next connection is served
  // The bridge notices the closed socket on that connection's own thread, so the freed place shows
  // up a little later.
  ASSERT_TRUE(eventually([&] { return server_->openConnections() == 31; }));
  const std::optional<HttpReply> reply = get("/status");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  // Closes the remaining sockets now, so that the teardown does not have to wait for their read
  // limits.
  held.clear();
}

// Looks through the process's threads in Linux's /proc and compares their names. An entry whose
// name cannot be read, for example because the thread has just ended, is skipped; if the directory
// cannot be opened, the answer is false.
bool aThreadIsNamed(const std::string& wanted) {
  bool found = false;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(tasks)) {
      std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
      std::string name;
      if (std::getline(comm, name) && name == wanted) found = true;
    }
    ::closedir(tasks);
  }
  return found;
}

TEST_F(BridgeServerTest, AcceptsOnAThreadNamedBridge) {
  startBridge();
  // Asked repeatedly, since the name may become visible only after start() has returned.
  EXPECT_TRUE(eventually([] { return aThreadIsNamed("bridge"); }));
}

TEST(BridgeListenTest, APortInUseFailsWithTheAlreadyInUseText) {
  // Holds a listening socket on a port of its own, so the bind of the server below has to fail.
  LoopbackPort holder;
  ASSERT_TRUE(holder.bound());
  ASSERT_TRUE(holder.listen(1));
  const std::uint16_t port = holder.port();

  const auto server = std::make_shared<BridgeServer>(
      port, std::make_shared<LoggerGate>(unnamedLoopbackLogger()), quickTimings());
  try {
    // The socket is opened on the calling thread, which is why the failure arrives here as an
    // exception and not on the accept thread.
    server->start();
    FAIL() << "started on a port in use";
  } catch (const SocketError& error) {
    EXPECT_EQ(error.kind(), SocketError::Case::io);
    EXPECT_EQ(error.code(), EADDRINUSE);
    EXPECT_EQ(
        error.description(),
        "Port " + std::to_string(port) +
            " is already in use. Another copy of Vellastra (the tray app, or `kartsync serve` "
            "in a terminal) is probably running already; use that one, or quit it first.");
  }
  // The same server object is started again after this, which shows that a failed start leaves
  // nothing behind that blocks a second one.
  holder.close();
  server->start();  // the owner may try again once the port is free
  EXPECT_EQ(server->port(), port);
  EXPECT_EQ(ask(port, getRequest(port, "/status"))->status, 200);
}

// Calls listeningFailure directly, without a socket, because errors such as EMFILE are hard to
// bring about on purpose.
TEST(BridgeListenTest, OnlyABindToAPortInUseGetsTheAlreadyInUseText) {
  const std::string inUse =
      "Port 47815 is already in use. Another copy of Vellastra (the tray app, or `kartsync "
      "serve` in a terminal) is probably running already; use that one, or quit it first.";
  // Both the code and the step decide the text: EADDRINUSE from binding gives the "already in use"
  // text, while the same code from listening gives the general one. The system's part comes from
  // systemErrorText, so the test does not depend on the platform's wording.
  const struct {
    int code;
    bool binding;
    std::string description;
  } cases[] = {
      {EADDRINUSE, true, inUse},
      {EACCES, true, "Could not listen on 127.0.0.1:47815: " + systemErrorText(EACCES)},
      {EADDRINUSE, false, "Could not listen on 127.0.0.1:47815: " + systemErrorText(EADDRINUSE)},
      {EMFILE, false, "Could not listen on 127.0.0.1:47815: " + systemErrorText(EMFILE)},
  };
  for (const auto& c : cases) {
    const SocketError error = listeningFailure(c.code, 47815, c.binding);
    EXPECT_EQ(error.kind(), SocketError::Case::io);
    // The original error code must survive whichever text is chosen.
    EXPECT_EQ(error.code(), c.code);
    EXPECT_EQ(error.description(), c.description)
        << c.code << (c.binding ? " binding" : " listening");
  }
}

}  // namespace
}  // namespace vellastra
