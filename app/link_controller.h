#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/executor.h"
#include "app/jobs.h"
#include "app/link_state.h"
#include "app/main_loop.h"
#include "core/bridge/bridge_server.h"
#include "core/gate/bridge_snapshot.h"
#include "core/gate/device_sighting.h"
#include "core/gate/logger_gate.h"
#include "core/gate/rate_meter.h"
#include "core/gate/sighting_limits.h"
#include "core/link/link_config.h"
#include "core/sessions/session_folder.h"

namespace vellastra {

// What tests replace. Whatever is left empty is served by the bridge and the
// gate, the system clock and queues of the controller's own.
struct LinkControllerOptions {
  using Clock = std::chrono::steady_clock;
  std::function<Clock::time_point()> now;  // also read on the gate's users' threads
  std::function<void()> startBridge;       // may throw SocketError
  std::function<BridgeSnapshot()> snapshot;
  std::function<DeviceSighting(double maxAge)> sighting;  // runs on the watch queue
  std::shared_ptr<Executor> watchQueue;
  std::shared_ptr<Executor> jobQueue;
  double jobWait = jobLoggerWait;
  SightingLimits diagnose = SightingLimits::forCheck();
  SightingLimits sightingLimits;  // the gate's looks at the logger
  BridgeTimings bridgeTimings;
};

// The one object between the core and the user interface: owns the gate to
// the logger and the bridge, looks for the logger at a pace that slows down
// while it stays silent, and folds what it knows into a LinkState for the
// menu or the headless printer.
//
// Every member is used on the main thread only. Looks run on the watch queue
// and jobs on the job queue; their results come back through the main loop.
class LinkController : public std::enable_shared_from_this<LinkController> {
 public:
  using Clock = std::chrono::steady_clock;
  using SaveResult = vellastra::SaveResult;
  using CheckResult = vellastra::CheckResult;

  using Options = LinkControllerOptions;

  // Creates the gate and the bridge server (not started yet) with the kind "app".
  static std::shared_ptr<LinkController> create(const LinkConfig& config, std::uint16_t port,
                                                const std::shared_ptr<MainLoop>& mainLoop,
                                                Options options = {});
  LinkController(const LinkController&) = delete;
  LinkController& operator=(const LinkController&) = delete;

  // Starts the bridge and the one-second timer, and looks for the logger at once.
  void start();
  // Starts the bridge, or records why it did not start; then publishes.
  // Also "Try Again" after a failure.
  void startBridge();
  // Recomputes the state; tells onState when it changed. Asked for by every
  // change of the gate's state, by the steps of a download that change its
  // whole percentage (at most 30 a second, and its last step), and by the
  // tick. When the last look was taken while the logger was in use and that
  // use has failed, it also starts a new look: the old one says nothing now.
  void publish();
  // Starts a look for the logger unless one is under way or it is too early.
  void lookIfDue();
  // A look at once: after a job, and after "Try Again".
  void lookNow();

  // Queue a job; the completion runs on the main thread, then a look follows.
  void saveNewSessions(SessionFolder folder, std::function<void(SaveResult)> completion);
  void runConnectionCheck(SessionFolder folder, std::function<void(CheckResult)> completion);

  const LinkState& state() const { return state_; }
  const std::optional<std::string>& bridgeError() const { return bridgeError_; }
  const std::shared_ptr<LoggerGate>& gate() const { return gate_; }
  const std::shared_ptr<BridgeServer>& server() const { return server_; }
  // No look starts before this time.
  Clock::time_point nextLook() const { return nextLook_; }

  // Told on the main thread with each new state.
  std::function<void(const LinkState&)> onState;

 private:
  LinkController(std::shared_ptr<LoggerGate> gate, std::shared_ptr<BridgeServer> server,
                 std::shared_ptr<MainLoop> mainLoop, Options options);
  // `lastBefore`: the gate's last outcome when the look began.
  void takeSighting(const DeviceSighting& sighting,
                    const std::optional<BridgeSnapshot::Outcome>& lastBefore);
  // Whether the last look, taken while the logger was in use, says nothing any
  // more: that use has ended since with a failure.
  bool busyLookSpent(const BridgeSnapshot& snapshot) const;
  LinkPhase phaseFor(const BridgeSnapshot& snapshot) const;
  // Hands a job's result to its completion on the main thread, then looks.
  template <class Result>
  void queueJob(std::function<Result()> job, std::function<void(Result)> completion);

  std::shared_ptr<LoggerGate> gate_;
  std::shared_ptr<BridgeServer> server_;
  LinkState state_;
  std::shared_ptr<MainLoop> mainLoop_;
  Options options_;
  std::unique_ptr<RepeatingTimer> timer_;
  std::optional<std::string> bridgeError_;
  bool bridgeRunning_ = false;
  std::optional<DeviceSighting> sighting_;
  std::optional<BridgeSnapshot::Outcome> lastBeforeLook_;  // when sighting_ was taken
  bool looking_ = false;
  Clock::time_point nextLook_ = Clock::time_point::min();
  std::int64_t silentLooks_ = 0;
  std::optional<std::string> lastNetwork_;
  RateMeter rate_;
};

}  // namespace vellastra
