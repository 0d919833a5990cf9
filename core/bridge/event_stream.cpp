#include "core/bridge/event_stream.h"

#include <memory>
#include <utility>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/bridge/bridge_records.h"
#include "core/bridge/bridge_reply.h"
#include "core/bridge/bridge_server.h"
#include "core/bridge/hang_up_watch.h"
#include "core/gate/logger_gate.h"
#include "core/gate/state_watch.h"
#include "core/link/socket_error.h"

namespace vellastra {
namespace {

constexpr std::string_view heartbeat = ": keep-alive\n\n";

// What the stream last showed of the state, with the work's times as time
// points: a status whose seconds only grew is the same status.
struct Shown {
  bool busy = false;
  std::optional<TransferProgress> transfer;
  std::optional<LoggerWork> work;
  DeviceSighting device;
  bool operator==(const Shown&) const = default;
};

Shown shownOf(const GateStatus& status) {
  return {status.snapshot.busy, status.snapshot.transfer, status.snapshot.work, status.sighting};
}

// The same but for the counters of one transfer: a step of a download.
bool onlyProgressed(const Shown& before, const Shown& after) {
  if (!before.transfer || !after.transfer || before.transfer->name != after.transfer->name) {
    return false;
  }
  Shown same = after;
  same.transfer = before.transfer;
  return same == before;
}

// Holds one of the server's event stream slots, when one was free.
class StreamSlot {
 public:
  explicit StreamSlot(BridgeServer& server) : server_(server), taken_(server.openEventStream()) {}
  ~StreamSlot() {
    if (taken_) server_.eventStreamClosed();
  }
  StreamSlot(const StreamSlot&) = delete;
  StreamSlot& operator=(const StreamSlot&) = delete;
  explicit operator bool() const { return taken_; }

 private:
  BridgeServer& server_;
  const bool taken_;
};

// One stream being written: the head once, then events and comments.
class Stream {
 public:
  Stream(BridgeServer& server, TCPSocket& connection, const std::optional<std::string>& origin)
      : server_(server),
        timings_(server.timings()),
        connection_(connection),
        origin_(origin),
        watch_(server.gate().watch()) {}

  void run() {
    // The page going away ends the wait at once, rather than at the next
    // write that fails.
    HangUpWatch hangUp(connection_);
    hangUp.setAction([watch = watch_] { watch->end(); });
    if (write(replyHead(200, {{"Content-Type", "text/event-stream"}}, std::nullopt, origin_))) {
      follow();
    }
    hangUp.stop();
  }

 private:
  void follow() {
    for (;;) {
      const GateStatus status = server_.gate().status(timings_.statusMaxAge);
      const Shown now = shownOf(status);
      if (!shown_ || !(now == *shown_)) {
        const Clock::time_point due = lastEvent_ + interval();
        if (shown_ && onlyProgressed(*shown_, now) && Clock::now() < due) {
          if (!restUntil(due)) return;
          continue;  // and take the state as it is by then
        }
        if (!sendEvent(status)) return;
      } else if (Clock::now() >= lastWrite_ + clockDuration(timings_.eventHeartbeat)) {
        if (!write(std::string(heartbeat))) return;
      }
      if (watch_->waitUntil(nextLook()) == StateWatch::Woken::ended) return;
    }
  }

  bool sendEvent(const GateStatus& status) {
    const std::string body = encodeJson(statusBodyOf(server_.kind, status));
    if (!write("event: status\ndata: " + body + "\n\n")) return false;
    shown_ = shownOf(status);
    lastEvent_ = lastWrite_;
    return true;
  }

  // Lets changes pass until `deadline`; false when the page went away.
  bool restUntil(Clock::time_point deadline) {
    for (;;) {
      const StateWatch::Woken woken = watch_->waitUntil(deadline);
      if (woken == StateWatch::Woken::ended) return false;
      if (woken == StateWatch::Woken::timedOut) return true;
    }
  }

  // The heartbeat's time, or sooner while idle, when only another look at
  // the logger can tell that it came or went.
  Clock::time_point nextLook() const {
    const Clock::time_point beat = lastWrite_ + clockDuration(timings_.eventHeartbeat);
    if (shown_ && shown_->busy) return beat;
    return std::min(beat, Clock::now() + clockDuration(timings_.statusMaxAge));
  }

  Clock::duration interval() const { return clockDuration(timings_.eventInterval); }

  bool write(const std::string& text) {
    try {
      connection_.send(asBytes(text), timings_.sendTimeout);
    } catch (const SocketError& error) {
      Log::debug("serve",
                 "GET /events: the page stopped taking its events (" + error.description() + ")");
      return false;
    }
    lastWrite_ = Clock::now();
    return true;
  }

  BridgeServer& server_;
  const BridgeTimings& timings_;
  TCPSocket& connection_;
  const std::optional<std::string>& origin_;
  const std::shared_ptr<StateWatch> watch_;
  std::optional<Shown> shown_;
  Clock::time_point lastWrite_ = Clock::now();
  Clock::time_point lastEvent_;
};

}  // namespace

void serveEvents(BridgeServer& server, TCPSocket& connection,
                 const std::optional<std::string>& origin) {
  const StreamSlot slot(server);
  if (!slot) {
    server.refusals().warn(
        "events", "",
        "refused GET /events: " + std::to_string(server.timings().maxEventStreams) +
            " event streams are open already");
    const ErrorBody busy{"busy",
                         "The helper already sends its events to " +
                             std::to_string(server.timings().maxEventStreams) +
                             " pages. Try again in a moment.",
                         std::nullopt};
    return sendJsonReply(connection, 503, encodeJson(busy), origin, server.timings().sendTimeout);
  }
  Log::debug("serve", "GET /events" + (origin ? " (" + loggedText(*origin) + ")" : std::string()));
  Stream(server, connection, origin).run();
}

}  // namespace vellastra
