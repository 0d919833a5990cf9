/*
 * Fetches one session from the logger and sends it to the page, giving up the fetch when the page
 * hangs up. serveSession runs fetchWatched through the gate, while a HangUpWatch on the connection
 * can cancel the client. The outcome is kept as a Fetched or as an exception, and the watch is
 * stopped before any reply is written. The bytes are sent from a ReplyBuffers buffer; when that
 * has no room, the page gets the same busy answer as for a busy logger.
 */
#include "core/bridge/session_download.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/bridge/bridge_records.h"
#include "core/bridge/bridge_reply.h"
#include "core/bridge/bridge_server.h"
#include "core/bridge/hang_up_watch.h"
#include "core/bridge/reply_buffers.h"
#include "core/gate/logger_gate.h"
#include "core/link/device_error.h"
#include "core/link/link_config.h"
#include "core/sessions/my_chron.h"

namespace vellastra {
namespace {

// The session and the buffer its reply is sent from; no buffer when the
// replies waiting to be sent already hold as much as they may.
struct Fetched {
  SessionInfo info;
  std::optional<ReplyBuffers::Buffer> bytes;
};

// Clears the watch's action however the fetch leaves.
class Disarm {
 public:
  explicit Disarm(HangUpWatch& watch) : watch_(watch) {}
  ~Disarm() { watch_.setAction(nullptr); }
  Disarm(const Disarm&) = delete;
  Disarm& operator=(const Disarm&) = delete;

 private:
  HangUpWatch& watch_;
};

// The work of the use of the logger: look the session up and fetch it, with
// the watch stopping the client when the page hangs up.
Fetched fetchWatched(BridgeServer& server, HangUpWatch& watch,
                     const std::shared_ptr<MyChron>& client, const std::string& name) {
  // The client is held weakly, so that the action neither keeps it alive nor touches it once it is
  // gone.
  watch.setAction([weak = std::weak_ptr<MyChron>(client), name] {
    Log::info("serve", "the page stopped waiting for " + name + "; stopping the download");
    if (const std::shared_ptr<MyChron> stopping = weak.lock()) stopping->cancel();
  });
  // Made right after the action is set, so that the early return, the normal one and a throw all
  // clear it.
  Disarm disarm(watch);
  SessionInfo info = client->session(name);
  ReplyBuffers& buffers = server.replyBuffers();
  // A listed size that finds no room spares the logger the download.
  if (info.bytes && !buffers.admits(info.name, *info.bytes)) return {std::move(info), std::nullopt};
  Bytes bytes = server.gate().download(info, *client);
  // The bound is tested again with the real size: the list may have given none, or other replies
  // may have taken the room during the download.
  std::optional<ReplyBuffers::Buffer> buffer = buffers.hold(info.name, std::move(bytes));
  return {std::move(info), std::move(buffer)};
}

ReplyHeaders downloadHeaders(const std::string& name) {
  return {{"Content-Type", "application/octet-stream"},
          {"Content-Disposition", "attachment; filename=\"" + name + "\""},
          {"X-MyChron-Session", name}};
}

}  // namespace

void serveSession(BridgeServer& server, TCPSocket& connection, const std::string& name,
                  const std::string& origin, std::optional<std::string> ticket) {
  const double sendTimeout = server.timings().sendTimeout;
  const auto json = [&](int status, const std::string& body) {
    sendJsonReply(connection, status, body, origin, sendTimeout);
  };

  LoggerGate& gate = server.gate();
  HangUpWatch watch(connection);
  std::optional<Fetched> fetched;
  std::exception_ptr failure;
  try {
    fetched = gate.withLogger({UseKind::download, std::move(ticket)}, server.timings().pageWait,
                              [&](const std::shared_ptr<MyChron>& client) {
                                return fetchWatched(server, watch, client, name);
                              });
  } catch (...) {
    // Kept rather than answered here, because the watch has to be stopped before a reply is
    // chosen.
    failure = std::current_exception();
  }
  // Whether the page hung up matters only after a failure; a session that did arrive is sent
  // regardless.
  const bool gone = watch.stop();

  // With neither a result nor an exception, the logger was busy. Past this line one of the two is
  // set.
  if (!fetched && !failure) return json(503, encodeJson(busyErrorBody()));
  if (fetched && !fetched->bytes) {
    const ReplyBuffers& buffers = server.replyBuffers();
    Log::warn("serve", "GET /sessions/" + fetched->info.name + " (" + origin +
                           ") -> 503: the replies waiting to be sent hold " +
                           humanBytes(buffers.heldBytes()) + " of the " +
                           humanBytes(buffers.bound()) + " they may");
    return json(503, encodeJson(busyErrorBody()));
  }
  if (fetched) {
    const SessionInfo& info = fetched->info;
    // Shares ownership, so the bytes stay alive, and counted against the bound, until sending has
    // ended.
    const ReplyBuffers::Buffer bytes = *fetched->bytes;
    const std::string size = humanBytes(static_cast<std::int64_t>(bytes->size()));
    // The shared buffer is the body: sent from where it lies.
    const ReplySent sent =
        sendReply(connection, 200, downloadHeaders(info.name), *bytes, origin, sendTimeout);
    // The reply was begun as a 200, so a cut can no longer be told as an error status; the log and
    // the gate's note tell of it instead.
    if (sent.cut()) {
      const std::string part =
          humanBytes(static_cast<std::int64_t>(sent.bodyBytes)) + " of " + size;
      Log::warn("serve", "GET /sessions/" + info.name + " (" + origin + ") -> 200, cut off after " +
                             part + " by the send limit; the page should ask for it again");
      gate.note(info.name + " was cut off after " + part + ": the page did not take it within " +
                    formatInterval(sendTimeout) + " s. Ask for it again on " + siteHost + ".",
                true);
      return;
    }
    Log::info("serve", "GET /sessions/" + info.name + " (" + origin + ") -> 200, " + size);
    gate.note("Sent " + info.name + " (" + size + ") to " + siteHost + ".", false);
    return;
  }
  // A hang-up cancels the client, so the exception may be no more than the result of that. It is
  // dropped and not reported as a failure of the device.
  if (gone) {
    Log::warn("serve",
              "GET /sessions/" + name + " (" + origin + "): the page went away before it arrived");
    gate.note(name + " did not download: the page stopped waiting for it.", true);
    return;  // nobody to answer
  }
  try {
    // Rethrown so that its type picks the reply: a DeviceError gives 404 for notFound and 502
    // otherwise, anything else gives 500.
    std::rethrow_exception(failure);
  } catch (const DeviceError& error) {
    const int status = error.kind() == DeviceError::Case::notFound ? 404 : 502;
    Log::warn("serve", "GET /sessions/" + name + " (" + origin + ") -> " + std::to_string(status) +
                           ": " + error.description());
    gate.note(name + " did not download: " + error.description(), true, error.concernsTheLink());
    json(status, encodeJson(errorBodyFor(error)));
  } catch (const std::exception& error) {
    json(500, encodeJson(ErrorBody{"internal", error.what(), std::nullopt}));
  } catch (...) {
    json(500, encodeJson(ErrorBody{"internal", "Something went wrong.", std::nullopt}));
  }
}

}  // namespace vellastra
