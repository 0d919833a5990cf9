/*
 * Answers one bridge request in fixed stages: the Host, the Origin, the method and then the path,
 * where the first stage that fails writes its reply and ends the exchange. The session list is
 * read through the server's use of the logger, and a single session is handed on to serveSession.
 * Refusals are sent without an origin, other errors with the page's own, because a browser lets a
 * page read a reply from elsewhere only when CORS headers name it.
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
#include "core/base/unicode_text.h"
#include "core/bridge/bridge_records.h"
#include "core/bridge/bridge_reply.h"
#include "core/bridge/bridge_server.h"
#include "core/bridge/request_policy.h"
#include "core/bridge/session_download.h"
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
  // Keeps references to all three arguments, so an Exchange must not outlive the call that made
  // it.
  Exchange(BridgeServer& server, TCPSocket& connection, const BridgeRequest& request)
      : server_(server),
        connection_(connection),
        request_(request),
        origin_(request.header("origin")) {}

  void handle() {
    if (!hostIsAccepted()) return;
    // A request without an Origin passes this point, as when the address is typed into a browser;
    // get() asks for one before it serves sessions.
    if (origin_ && !isAllowedOrigin(*origin_)) {
      Log::warn("serve", "refused " + escapeControls(request_.method) + " " +
                             escapeControls(request_.path) + " from " + escapeControls(*origin_) +
                             ": not " + siteHost);
      return refuse(403, "origin", "This helper only answers " + siteHost + ".");
    }
    if (request_.method == "OPTIONS") return preflight();
    if (request_.method == "GET") return get();
    error(405, "method", "This helper is read-only: GET only.");
  }

 private:
  // When this returns false the refusal has already been sent, so the caller must return without
  // replying again.
  bool hostIsAccepted() {
    const std::optional<std::string> host = request_.header("host");
    if (host && isAcceptedHost(*host, server_.port())) return true;
    Log::warn("serve", "refused " + escapeControls(request_.method) + " " +
                           escapeControls(request_.path) + ": Host " +
                           (host ? escapeControls(*host) : "missing") + " is not this helper");
    refuse(403, "host",
           "This helper only answers requests addressed to 127.0.0.1:" +
               std::to_string(server_.port()) + ".");
    return false;
  }

  void preflight() {
    // An Origin that is present has already passed the check in handle().
    if (!origin_) return refuse(403, "origin", "A preflight needs an Origin.");
    const std::string method =
        upperAscii(request_.header("access-control-request-method").value_or("GET"));
    if (method != "GET") return error(405, "method", "This helper is read-only.");
    ReplyHeaders headers = {{"Access-Control-Allow-Methods", "GET, OPTIONS"},
                            {"Access-Control-Max-Age", "600"}};
    // Permission to reach a local address from a public page is given when the browser asks for it
    // with "true"; a missing header or another value adds nothing.
    const std::string privateNetwork =
        request_.header("access-control-request-private-network").value_or("");
    if (lowerAscii(privateNetwork) == "true")
      headers.emplace_back("Access-Control-Allow-Private-Network", "true");
    Log::debug("serve",
               "preflight " + escapeControls(request_.path) + " from " + escapeControls(*origin_));
    sendReply(connection_, 204, headers, {}, origin_, server_.timings().sendTimeout);
  }

  void get() {
    const std::string& path = request_.path;
    if (path == "/") return hint();
    if (path == "/status") return status();
    if (path == sessionsPath || path.starts_with(sessionPrefix)) {
      // list() and session() read *origin_ without a check of their own and rely on this one.
      if (!origin_) {
        Log::warn("serve", "refused " + escapeControls(path) + ": no Origin header");
        return refuse(403, "origin", "Sessions are only served to " + siteHost + ".");
      }
      if (path == sessionsPath) return list();
      // "/sessions/a_0001.xrz" leaves "a_0001.xrz"; "/sessions/" alone leaves an empty name for
      // session() to judge.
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
    // Busy and transfer are taken from one snapshot, so that they describe the same moment.
    const BridgeSnapshot snapshot = server_.snapshot();
    StatusBody body{server_.kind, server_.sighting(server_.timings().statusMaxAge), snapshot.busy,
                    snapshot.transfer};
    json(200, encodeJson(body));
  }

  void list() {
    const std::string& origin = *origin_;
    // The writer is filled during the use of the logger but sent after it, so a page that reads
    // slowly does not keep the logger from others.
    try {
      // Written as the list is read: a long list is held once, as its JSON.
      std::optional<SessionsJsonWriter> writer = server_.withLogger(
          server_.timings().pageWait, [](const std::shared_ptr<MyChron>& client) {
            SessionsJsonWriter sessions;
            client->listSessions([&sessions](SessionInfo&& info) { sessions.add(info); },
                                 [&sessions](std::size_t bytes) { sessions.expectList(bytes); });
            return sessions;
          });
      // No writer means that the logger stayed in use for the whole of pageWait.
      if (!writer) return json(503, encodeJson(busyErrorBody()));
      Log::info("serve", "GET /sessions (" + origin + ") -> 200, " +
                             std::to_string(writer->count()) + " sessions");
      json(200, writer->finish());
    } catch (const DeviceError& failure) {
      Log::warn("serve", "GET /sessions (" + origin + ") -> 502: " + failure.description());
      // The note is marked as failed, and says whether the link itself is to blame or just this
      // request.
      server_.note("Could not read the MyChron's sessions: " + failure.description(), true,
                   failure.concernsTheLink());
      json(502, encodeJson(errorBodyFor(failure)));
    } catch (const std::exception& failure) {
      error(500, "internal", failure.what());
    }
  }

  void session(const std::string& raw) {
    // Decoded before the check, so that "..%2Fx.xrz" is judged as "../x.xrz". A malformed escape
    // leaves the raw text to be judged instead.
    const std::string name = percentDecode(raw).value_or(raw);
    if (!isSessionFileName(name)) {
      // The sender chooses this text and its length, so it is cut to 60 characters and escaped
      // before it is logged.
      Log::warn("serve", "refused a session name that is not a file name: " +
                             escapeControls(firstCharacters(raw, loggedNameLength)));
      return error(400, "bad-name", "That is not a MyChron session file name.");
    }
    serveSession(server_, connection_, name, *origin_);
  }

  // A JSON reply with CORS.
  void json(int status, const std::string& body) {
    sendJsonReply(connection_, status, body, origin_, server_.timings().sendTimeout);
  }

  void error(int status, std::string code, std::string message) {
    json(status, encodeJson(ErrorBody{std::move(code), std::move(message), std::nullopt}));
  }

  // An error without CORS: the page is not one this bridge answers.
  void refuse(int status, std::string code, std::string message) {
    sendJsonReply(connection_, status,
                  encodeJson(ErrorBody{std::move(code), std::move(message), std::nullopt}),
                  std::nullopt, server_.timings().sendTimeout);
  }

  BridgeServer& server_;
  TCPSocket& connection_;
  const BridgeRequest& request_;
  const std::optional<std::string> origin_;
};

}  // namespace

void handleRequest(BridgeServer& server, TCPSocket& connection, const BridgeRequest& request) {
  Exchange(server, connection, request).handle();
}

}  // namespace vellastra
