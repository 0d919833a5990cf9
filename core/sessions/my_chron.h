#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.h"
#include "core/link/device_connection.h"
#include "core/link/fetch.h"
#include "core/link/keepalive.h"
#include "core/link/link_config.h"
#include "core/link/stop_flag.h"
#include "core/sessions/session_info.h"
#include "core/sessions/session_list.h"

namespace vellastra {

// True when the bytes start with a zlib header: compression method 8 and the
// check bits of RFC 1950. Nothing else of the header is looked at.
bool looksLikeZlib(ByteView bytes);

// Waits `seconds` and returns early, at once, when `stop` is set. The
// back-off wait of the retry loop.
void waitUnlessStopped(double seconds, const StopFlag& stop);

// One back-off of the retry loop: the wait before attempt `attempt` of
// `attempts` (the attempts that count against the budget).
struct BackOff {
  double seconds = 0;
  std::int64_t attempt = 0;
  std::int64_t attempts = 0;

  bool operator==(const BackOff&) const = default;
};

// Where a client's work with the logger stands.
enum class ClientPhase { connecting, greeting, reading, waitingToRetry };

// One step of a client's work, as a front end shows it.
struct ClientStep {
  ClientPhase phase = ClientPhase::connecting;
  // The attempt under way, or while waiting the one that follows, of those
  // that count against the budget (attempts that bring bytes do not).
  std::int64_t attempt = 1;
  std::int64_t attempts = 1;
  double wait = 0;  // waitingToRetry: the length of the back-off

  bool operator==(const ClientStep&) const = default;
};

// What the retry loop does around its attempts; the client fills these with
// its connection and keepalive, tests with recorders.
struct RetryHooks {
  std::function<void()> dropConnection;            // after every DeviceError
  std::function<void()> dropKeepalive;             // before every back-off wait
  std::function<void(const BackOff&)> backingOff;  // after dropKeepalive, before the wait
  std::function<void(double seconds, const StopFlag& stop)> wait = waitUnlessStopped;
  // The bytes held so far, for work that resumes where the last attempt
  // stopped: an attempt that raised it does not use up the budget.
  std::function<std::int64_t()> held;
};

// However much each attempt brings, no more than this many times
// config.attempts attempts are made.
inline constexpr std::int64_t attemptsPerBudgetAtMost = 64;

// Runs `attempt` until it returns. At most config.attempts attempts that
// brought no bytes are made (always at least one), and no more than
// attemptsPerBudgetAtMost times that many in all; after the n-th failure
// without bytes it waits n × config.retryDelay seconds (one retryDelay after
// a failure that brought bytes). Only a retryable DeviceError is retried; the
// last error is passed on as it was raised, and anything that is not a
// DeviceError at once. Fails with the cancelled error when `stop` is set
// before the first attempt or after a wait.
void retryLoop(const LinkConfig& config, const StopFlag& stop, std::string_view label,
               const std::function<void()>& attempt, const RetryHooks& hooks = {});

// The client for one logger: lists, looks up and downloads sessions, opening
// the connection and the keepalive on the first request and reconnecting
// after failures. A download that breaks off continues at the bytes held.
//
// Not thread-safe: one request at a time. cancel() and isCancelled() may be
// called from any thread; cancel() is final for the object.
class MyChron {
 public:
  explicit MyChron(LinkConfig config);
  ~MyChron();  // finish()
  MyChron(const MyChron&) = delete;
  MyChron& operator=(const MyChron&) = delete;

  std::vector<SessionInfo> listSessions();  // throws DeviceError
  // The same list handed to `take` one session at a time as it is read, so
  // that a long one is never held whole: the count. `arrived`, when given, is
  // told the list's length in bytes before the first session. lastList()
  // stays as it was. Throws DeviceError.
  std::int64_t listSessions(const SessionSink& take,
                            const std::function<void(std::size_t bytes)>& arrived = {});
  SessionInfo session(const std::string& named);  // throws DeviceError
  Bytes download(const SessionInfo& info, const TransferProgressFn& progress = {});

  // Closes the connection and stops the keepalive; the object stays usable.
  void finish();
  void cancel();
  bool isCancelled() const;
  std::int64_t keepaliveReplies() const;
  const std::optional<std::vector<SessionInfo>>& lastList() const;
  const TransferTrace& lastTrace() const;
  const LinkConfig& config() const;

  // Told on the requesting thread before each back-off wait, with its length
  // and the attempt that follows it, so that a front end can show that the
  // client reconnects. Set before the first request.
  std::function<void(const BackOff&)> onBackOff;
  // Told on the requesting thread at each step: connecting, greeting, reading
  // (also when a request finds the connection open), and each back-off wait
  // after onBackOff. Set before the first request; the gate's own.
  std::function<void(const ClientStep&)> onStep;

  // Whether a logger at config's address answers HELLO within `within` seconds.
  static bool greets(const LinkConfig& config, double within);

 private:
  // `held`: the buffer a resumed transfer fills, when the work has one.
  void withRetries(std::string_view label, const std::function<void()>& work,
                   const Bytes* held = nullptr);
  DeviceConnection& connected();
  void tell(ClientPhase phase, double wait = 0) const;
  void dropConnection();
  void dropKeepalive();

  const LinkConfig config_;
  const std::shared_ptr<StopFlag> stop_ = std::make_shared<StopFlag>();
  std::shared_ptr<Keepalive> keepalive_;
  std::shared_ptr<DeviceConnection> connection_;
  std::optional<std::vector<SessionInfo>> lastList_;
  TransferTrace lastTrace_;
  std::int64_t attempt_ = 1;  // of the request under way, for onStep
};

}  // namespace vellastra
