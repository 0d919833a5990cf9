/*
 * Answers one HTTP request on its connection, through an Exchange that lives for a single call to
 * handle(). The Host is checked first, then the Origin, and each check sends its own refusal, so
 * handle() just stops when one fails. What passes is routed by method and path: short replies are
 * made here, while the event stream and a single session are handed to serveEvents and
 * serveSession. Replies carry the Origin, except those sent by refuse().
 */
#include "core/bridge/request_handler.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/ascii_case.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/bridge/bridge_records.h"
#include "core/bridge/bridge_reply.h"
#include "core/bridge/bridge_server.h"
#include "core/bridge/event_stream.h"
#include "core/bridge/request_policy.h"
#include "core/bridge/session_download.h"
#include "core/gate/logger_gate.h"
#include "core/link/device_error.h"
#include "core/link/link_config.h"
#include "core/sessions/session_info.h"

namespace vellastra {
namespace {

constexpr std::string_view sessionsPath = "/sessions";
constexpr std::string_view sessionPrefix = "/sessions/";
constexpr std::size_t loggedNameLength = 60;

// One request being answered.
class Exchange {
 public:
  Exchange(BridgeServer& server, TCPSocket& connection, const BridgeRequest& request)
      : server_(server),
        gate_(server.gate()),
        connection_(connection),
        request_(request),
        origin_(request.header("origin")) {}

  // The order matters: neither a preflight nor an endpoint is reached before both checks have
  // passed. HEAD is not routed to get(), so it ends in the 405 just as POST does.
  void handle() {
    if (!hostIsAccepted() || !originIsAccepted()) return;
    if (request_.method == "OPTIONS") return preflight();
    if (request_.method == "GET") return get();
    error(405, "method", "This helper is read-only: GET only.");
  }

 private:
  // Refusals are logged through the server's ThrottledLog: a page can send
  // them as fast as the bridge answers, and every field in their lines is cut
  // to a bound.
  bool hostIsAccepted() {
    // Looked at first, since header() below gives a single value and would not show that there
    // were two.
    if (request_.repeats("host")) {
      // A browser never sends two, and which one counts is for no one to guess.
      server_.refusals().warn("hosts", "",
                              "refused " + methodAndPath() + ": more than one Host header");
      refuse(400, "host", "This helper only answers requests with a single Host header.");
      return false;
    }
    const std::optional<std::string> host = request_.header("host");
    if (host && isAcceptedHost(*host, server_.port())) return true;
    server_.refusals().warn("host", host.value_or(""),
                            "refused " + methodAndPath() + ": Host " +
                                (host ? loggedText(*host) : "missing") + " is not this helper");
    refuse(403, "host",
           "This helper only answers requests addressed to 127.0.0.1:" +
               std::to_string(server_.port()) + ".");
    return false;
  }

  // A second Origin is refused as a foreign one: only a program that is not
  // a browser sends it.
  bool originIsAccepted() {
    // A request without an Origin passes this check; preflight() and the session paths in get()
    // turn it away themselves. Both refusing branches fall through to the one 403 at the end.
    if (request_.repeats("origin")) {
      server_.refusals().warn(
          "origins", "",
          "refused " + methodAndPath() + " from more than one Origin: not " + siteHost);
    } else if (origin_ && !isAllowedOrigin(*origin_)) {
      server_.refusals().warn(
          "origin", *origin_,
          "refused " + methodAndPath() + " from " + loggedText(*origin_) + ": not " + siteHost);
    } else {
      return true;
    }
    refuse(403, "origin", "This helper only answers " + siteHost + ".");
    return false;
  }

  std::string methodAndPath() const {
    return loggedText(request_.method) + " " + loggedText(request_.path);
  }

  void preflight() {
    if (!origin_) return refuse(403, "origin", "A preflight needs an Origin.");
    // A preflight that names no method is taken as asking for GET, and upper-casing lets "get"
    // pass as well.
    const std::string method =
        upperAscii(request_.header("access-control-request-method").value_or("GET"));
    if (method != "GET") return error(405, "method", "This helper is read-only.");
    ReplyHeaders headers = {{"Access-Control-Allow-Methods", "GET, OPTIONS"},
                            {"Access-Control-Max-Age", "600"}};
    const std::string privateNetwork =
        request_.header("access-control-request-private-network").value_or("");
    // Under Private Network Access a browser asks before a public page may reach a local address.
    // The permission is added just when asked for, with "true" in any letter case.
    if (lowerAscii(privateNetwork) == "true")
      headers.emplace_back("Access-Control-Allow-Private-Network", "true");
    Log::debug("serve", "preflight " + loggedText(request_.path) + " from " + loggedText(*origin_));
    sendReply(connection_, 204, headers, {}, origin_, server_.timings().sendTimeout);
  }

  void get() {
    const std::string& path = request_.path;
    if (path == "/") return hint();
    if (path == "/status") return status();
    if (path == "/events") return serveEvents(server_, connection_, origin_);
    if (path == sessionsPath || path.starts_with(sessionPrefix)) {
      // originIsAccepted() let a missing Origin through; here one is required, because list() and
      // session() dereference origin_ without testing it again. The paths above are reached with
      // or without one.
      if (!origin_) {
        server_.refusals().warn("no-origin", "",
                                "refused " + loggedText(path) + ": no Origin header");
        return refuse(403, "origin", "Sessions are only served to " + siteHost + ".");
      }
      if (path == sessionsPath) return list();
      // "/sessions/a_0001.xrz" passes on "a_0001.xrz", with its escapes still in place;
      // "/sessions/" passes on an empty text, which session() has to judge.
      return session(path.substr(sessionPrefix.size()));
    }
    error(404, "not-found", "No such endpoint. Try /status or /sessions.");
  }

  void hint() {
    const std::string text = "Vellastra " + std::string(linkVersion) + ". Open https://www." +
                             siteHost + " and choose Download from MyChron (WiFi).\n";
    sendReply(connection_, 200, {{"Content-Type", "text/plain; charset=utf-8"}}, asBytes(text),
              origin_, server_.timings().sendTimeout);
  }

  void status() {
    json(200, encodeJson(statusBodyOf(server_.kind, gate_.status(server_.timings().statusMaxAge))));
  }

  // The JSON is collected inside the callback given to withLogger and sent after that call
  // returns, so a page that reads slowly does not draw out the callback.
  void list() {
    const std::string& origin = *origin_;
    try {
      // Written as the list is read: a long list is held once, as its JSON.
      std::optional<SessionsJsonWriter> writer = gate_.withLogger(
          {UseKind::list, ticketIn(request_.query)}, server_.timings().pageWait,
          [](const std::shared_ptr<MyChron>& client) {
            SessionsJsonWriter sessions;
            client->listSessions([&sessions](SessionInfo&& info) { sessions.add(info); },
                                 [&sessions](std::size_t bytes) { sessions.expectList(bytes); });
            return sessions;
          });
      // An empty result stands for a busy logger and becomes a 503. A failure of the device
      // arrives as an exception instead and becomes a 502 below.
      if (!writer) return json(503, encodeJson(busyErrorBody()));
      Log::info("serve", "GET /sessions (" + origin + ") -> 200, " +
                             std::to_string(writer->count()) + " sessions");
      json(200, writer->finish());
    } catch (const DeviceError& failure) {
      Log::warn("serve", "GET /sessions (" + origin + ") -> 502: " + failure.description());
      gate_.note("Could not read the MyChron's sessions: " + failure.description(), true,
                 failure.concernsTheLink());
      json(502, encodeJson(errorBodyFor(failure)));
    } catch (const std::exception& failure) {
      error(500, "internal", failure.what());
    }
  }

  void session(const std::string& raw) {
    // Decoding comes before the check, so that "..%2Fx.xrz" is judged as "../x.xrz". A text with a
    // malformed escape is judged as it stands, since percentDecode gives nothing for it.
    const std::string name = percentDecode(raw).value_or(raw);
    if (!isSessionFileName(name)) {
      server_.refusals().warn(
          "bad-name", *origin_,
          "refused a session name that is not a file name: " + loggedText(raw, loggedNameLength));
      return error(400, "bad-name", "That is not a MyChron session file name.");
    }
    serveSession(server_, connection_, name, *origin_, ticketIn(request_.query));
  }

  // A JSON reply with CORS.
  void json(int status, const std::string& body) {
    sendJsonReply(connection_, status, bodyFor(body), origin_, server_.timings().sendTimeout);
  }

  // A reply to HEAD is its head alone: a client reads no body there, and
  // bytes after the head would be taken for the start of another reply.
  std::string bodyFor(const std::string& body) const {
    // HEAD gets here only with an error or a refusal, as handle() sends nothing but GET to the
    // endpoints. The direct calls of sendReply serve OPTIONS and GET, so they do without this
    // step.
    return request_.method == "HEAD" ? std::string() : body;
  }

  // Called once both checks have passed: with the Origin in the reply, the page's script can read
  // the code and the message, which refuse() keeps from it.
  void error(int status, std::string code, std::string message) {
    json(status, encodeJson(ErrorBody{std::move(code), std::move(message), std::nullopt}));
  }

  // An error without CORS: the page is not one this bridge answers.
  void refuse(int status, std::string code, std::string message) {
    sendJsonReply(connection_, status,
                  bodyFor(encodeJson(ErrorBody{std::move(code), std::move(message), std::nullopt})),
                  std::nullopt, server_.timings().sendTimeout);
  }

  BridgeServer& server_;
  LoggerGate& gate_;
  TCPSocket& connection_;
  const BridgeRequest& request_;
  const std::optional<std::string> origin_;
};

}  // namespace

void handleRequest(BridgeServer& server, TCPSocket& connection, const BridgeRequest& request) {
  Exchange(server, connection, request).handle();
}

}  // namespace vellastra
