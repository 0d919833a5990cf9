// The bridge's request head parser and its request policy on any bytes. The
// parse keeps to its rules (an upper-case method, a path without its query,
// lower-case trimmed header names, the repeated ones among them); the handler
// answers every request it is given with one whole reply; a request with more
// than one Host gets 400, and one with a single Host that is not this
// bridge's 403; and no reply carries Access-Control-Allow-Origin unless the
// request was addressed to this bridge and came from one allowed origin,
// which it then echoes.
//
// The logger the handler may reach is a loopback port that refuses, so the
// requests that need it end as the bridge's errors, quickly.

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <regex>
#include <string>

#include "core/bridge/bridge_request.h"
#include "core/bridge/bridge_server.h"
#include "core/bridge/request_handler.h"
#include "core/bridge/request_policy.h"
#include "core/gate/logger_gate.h"
#include "core/link/link_config.h"
#include "core/link/loopback_ports_testing.h"

namespace {

using namespace vellastra;

constexpr std::uint16_t bridgePort = 47815;

void check(bool condition) {
  if (!condition) std::abort();
}

// The allowed origins, written out apart from the policy's own code.
bool isAllowedByTheRules(const std::string& origin) {
  static const std::regex allowed("https://(www\\.)?" +
                                  std::regex_replace(siteHost, std::regex("\\."), "\\.") +
                                  "|http://localhost(:[0-9]{1,5})?");
  return std::regex_match(origin, allowed);
}

bool isTrimmed(const std::string& text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  return text.empty() || (!blank(text.front()) && !blank(text.back()));
}

bool hasNoUpperCase(const std::string& text) {
  for (char c : text) {
    if (c >= 'A' && c <= 'Z') return false;
  }
  return true;
}

BridgeServer& server() {
  static LoopbackPort refusing;            // bound, never listening
  static LoopbackPort silent(SOCK_DGRAM);  // nobody answers the keepalive
  static const std::shared_ptr<BridgeServer> bridge = [] {
    LinkConfig config;
    config.deviceHost = "127.0.0.1";
    config.tcpPort = refusing.port();
    config.keepalivePort = silent.port();
    config.overridden = false;  // so /status sends nothing
    config.connectTimeout = 0.2;
    config.frameTimeout = 0.2;
    config.retryDelay = 0;
    config.attempts = 1;
    BridgeTimings timings;
    timings.sendTimeout = 1.0;
    timings.pageWait = 1.0;
    SightingLimits sighting;
    sighting.interfaces = [] { return std::vector<LocalInterface>{}; };
    return std::make_shared<BridgeServer>(
        bridgePort, std::make_shared<LoggerGate>(config, std::move(sighting)), timings);
  }();
  return *bridge;
}

std::string answerTo(const BridgeRequest& request) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, ends) != 0) std::abort();
  {
    TCPSocket connection(ends[0]);
    handleRequest(server(), connection, request);
  }
  std::string reply;
  char chunk[4096];
  for (ssize_t got; (got = ::recv(ends[1], chunk, sizeof chunk, 0)) > 0;) reply.append(chunk, got);
  ::close(ends[1]);
  return reply;
}

std::optional<std::string> replyHeader(const std::string& reply, const std::string& name) {
  const std::string key = "\r\n" + name + ": ";
  const std::size_t head = reply.find("\r\n\r\n");
  const std::size_t at = reply.find(key);
  if (at == std::string::npos || at > head) return std::nullopt;
  const std::size_t from = at + key.size();
  return reply.substr(from, reply.find("\r\n", from) - from);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::optional<BridgeRequest> request = parseRequest(ByteView(data, size));
  if (!request) return 0;
  for (char c : request->method) check(!(c >= 'a' && c <= 'z'));
  check(request->path.find('?') == std::string::npos);
  for (const auto& [name, value] : request->headers) {
    check(hasNoUpperCase(name) && isTrimmed(name) && isTrimmed(value));
  }
  for (const std::string& name : request->repeated) check(request->headers.contains(name));

  const std::string reply = answerTo(*request);
  check(reply.starts_with("HTTP/1.1 ") && reply.find("\r\n\r\n") != std::string::npos);
  check(replyHeader(reply, "Connection") == "close");
  const std::optional<std::string> allowed = replyHeader(reply, "Access-Control-Allow-Origin");
  const std::optional<std::string> origin = request->header("origin");
  const std::optional<std::string> host = request->header("host");
  const bool oneHost = !request->repeats("host");
  if (allowed) {
    check(origin && *allowed == *origin && isAllowedByTheRules(*origin));
    check(!request->repeats("origin"));
    check(oneHost && host && isAcceptedHost(*host, bridgePort));
  }
  if (!oneHost) {
    check(reply.starts_with("HTTP/1.1 400 "));
  } else if (!host || !isAcceptedHost(*host, bridgePort)) {
    check(reply.starts_with("HTTP/1.1 403 "));
  } else if (request->repeats("origin")) {
    check(reply.starts_with("HTTP/1.1 403 "));
  }
  return 0;
}
