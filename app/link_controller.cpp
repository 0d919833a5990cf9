/*
 * Keeps one LinkState current from two sources: the gate's snapshot and the last look for the
 * logger. A look runs on the watch queue and returns through the main loop to takeSighting(),
 * which sets the pause before the next look and calls publish(). There both sources are folded
 * into a state, which is reported only if it differs from the last one. Jobs take the same road
 * over the job queue and end with a new look. Other threads only post closures that hold the
 * controller weakly. create() wires the gate's callbacks; start() then sets the bridge, the tick
 * and the first look going.
 */
#include "app/link_controller.h"

#include <cerrno>
#include <exception>

#include "app/application_wording.h"
#include "app/progress_wake.h"
#include "app/serial_queue.h"
#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/base/platform_words.h"
#include "core/base/translation.h"
#include "core/link/socket_error.h"

namespace vellastra {
namespace {

using Clock = LinkController::Clock;

// In seconds, like the pauses below. A look that falls due between two ticks waits for the later
// one.
constexpr double tickPeriod = 1.0;
constexpr double lookMaxAge = 2.5;
constexpr double foundPause = 3.0;
constexpr double silentPause = 3.0;
constexpr double longSilentPause = 15.0;
constexpr std::int64_t shortSilentLooks = 5;  // silent looks before the long pause
constexpr double otherPause = 2.0;

// Built anew at each failure, so {4} follows the application wording in force at that moment. The
// pattern is translated before it is filled in, which leaves a translation free to reorder the
// numbered places.
std::string portTakenText(std::uint16_t port) {
  const PlatformWords& words = platformWords();
  return fillIn(tr("Something else on {1} is already using port {2}: most likely another copy of "
                   "Vellastra, or `kartsync serve` in {3}. Quit it, then {4}."),
                {tr(words.thisComputer.data()), std::to_string(port), tr(words.terminal.data()),
                 tr(ApplicationWording::bridgeRetry.c_str())});
}

}  // namespace

std::shared_ptr<LinkController> LinkController::create(const LinkConfig& config, std::uint16_t port,
                                                       const std::shared_ptr<MainLoop>& mainLoop,
                                                       Options options) {
  // Reads sightingLimits, as the next line reads bridgeTimings, before `options` is moved into the
  // controller.
  auto gate = std::make_shared<LoggerGate>(config, options.sightingLimits);
  auto server = std::make_shared<BridgeServer>(port, gate, options.bridgeTimings);
  server->kind = "app";
  std::shared_ptr<LinkController> controller(
      new LinkController(gate, server, mainLoop, std::move(options)));
  // Called on the bridge's and the jobs' threads: only hand the work to the
  // main thread.
  const auto publishSoon = [weak = std::weak_ptr<LinkController>(controller), mainLoop] {
    // The weak pointer is locked on the main thread, inside the posted closure. Locked out here,
    // it could make a bridge thread the last owner and run the destructor there.
    mainLoop->post([weak] {
      if (auto self = weak.lock()) self->publish();
    });
  };
  gate->onChange = publishSoon;
  // Once per chunk: most steps wake nobody.
  gate->onProgress = [wake = std::make_shared<ProgressWake>(controller->options_.now), publishSoon](
                         std::int64_t received, std::int64_t total) {
    // Runs on the downloading thread. A step refused here is not lost: the counters stay in the
    // gate's snapshot, and the next publish() reads them.
    if (wake->wants(received, total)) publishSoon();
  };
  return controller;
}

// Fills each empty option with the real thing. The defaults capture the gate or the server, not
// `this`, because lookIfDue() copies some of them into closures that can outlive the controller.
// The body reads gate_ and server_, as the parameters have been moved from by then.
LinkController::LinkController(std::shared_ptr<LoggerGate> gate,
                               std::shared_ptr<BridgeServer> server,
                               std::shared_ptr<MainLoop> mainLoop, Options options)
    : gate_(std::move(gate)),
      server_(std::move(server)),
      mainLoop_(std::move(mainLoop)),
      options_(std::move(options)) {
  if (!options_.now) options_.now = [] { return Clock::now(); };
  if (!options_.startBridge) options_.startBridge = [server = server_] { server->start(); };
  if (!options_.snapshot) options_.snapshot = [gate = gate_] { return gate->snapshot(); };
  if (!options_.sighting) {
    options_.sighting = [gate = gate_](double maxAge) { return gate->sighting(maxAge); };
  }
  if (!options_.watchQueue) options_.watchQueue = std::make_shared<SerialQueue>("watch");
  if (!options_.jobQueue) options_.jobQueue = std::make_shared<SerialQueue>("jobs");
}

// Needs a controller already held by a shared_ptr, for weak_from_this(). The first look is due at
// once because nextLook_ begins at the smallest time.
void LinkController::start() {
  startBridge();
  // The tick also shows the progress that the chunks did not wake the main
  // thread for (the bytes received, a step held back before a stall).
  timer_ = mainLoop_->repeat(tickPeriod, [weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      self->publish();
      self->lookIfDue();
    }
  });
  lookIfDue();
}

// bridgeRunning_ is set only once the start has returned without throwing, so a failed start can
// be tried again, while a call after a success merely publishes. An old bridgeError_ stays until a
// start succeeds.
void LinkController::startBridge() {
  if (!bridgeRunning_) {
    try {
      options_.startBridge();
      bridgeRunning_ = true;
      bridgeError_.reset();
    } catch (const SocketError& error) {
      if (error.kind() == SocketError::Case::io && error.code() == EADDRINUSE) {
        bridgeError_ = portTakenText(server_->port());
        Log::warn("app", "port " + std::to_string(server_->port()) + " is taken");
      } else {
        bridgeError_ = error.description();
        Log::warn("app", "the bridge did not start: " + *bridgeError_);
      }
    } catch (const std::exception& error) {
      bridgeError_ = error.what();
      Log::warn("app", "the bridge did not start: " + *bridgeError_);
    }
  }
  publish();
}

// The order of the tests is the priority: a bridge error hides everything, a busy logger hides the
// last look, and the look counts only after both.
LinkPhase LinkController::phaseFor(const BridgeSnapshot& snapshot) const {
  if (bridgeError_) return LinkPhase::bridgeFailed(*bridgeError_);
  if (snapshot.busy) {
    // A total of 0 gives no percentage, so 10 bytes of 0 shows as working.
    if (snapshot.transfer && snapshot.transfer->total > 0) {
      return LinkPhase::downloading(*snapshot.transfer);
    }
    return LinkPhase::working();
  }
  if (!sighting_) return LinkPhase::starting();
  if (sighting_->found() && !busyLookSpent(snapshot)) return LinkPhase::found(sighting_->address());
  if (sighting_->thisMac() && sighting_->onDeviceNetwork()) {
    return LinkPhase::silent(*sighting_->thisMac());
  }
  return LinkPhase::waiting();
}

// A look taken while the logger was in use only says that it was.
// Once the link failed during that use, it is no sign that a logger is there;
// a use the user stopped, or one that failed over one session, leaves it
// standing.
bool LinkController::busyLookSpent(const BridgeSnapshot& snapshot) const {
  // An outcome that differs from the one noted when the look began came after it. The look that
  // follows notes the failure itself as lastBeforeLook_, so the same failure does not start looks
  // again and again.
  return sighting_ && sighting_->keepalive() == KeepaliveState::inUse && !snapshot.busy &&
         snapshot.last && snapshot.last->linkFailed && snapshot.last != lastBeforeLook_;
}

void LinkController::publish() {
  BridgeSnapshot snapshot = options_.snapshot();
  if (busyLookSpent(snapshot)) lookNow();  // find out what is there now
  LinkState next;
  next.phase = phaseFor(snapshot);
  next.last = snapshot.last;
  next.stopping = snapshot.stopping;
  // Runs before the comparison, on each call, because the meter must see the samples even when
  // nothing is published. Without a busy gate it gets nullopt, which ends the estimate.
  next.secondsLeft = rate_.update(snapshot.busy ? snapshot.transfer : std::nullopt, options_.now());
  if (next == state_) return;
  // Stored before the call, so that onState finds the same value in state().
  state_ = next;
  if (onState) onState(next);
}

void LinkController::lookIfDue() {
  if (looking_ || options_.now() < nextLook_) return;
  looking_ = true;
  // The look holds nothing of the controller: only the gate and the loop.
  options_.watchQueue->post([sighting = options_.sighting, snapshot = options_.snapshot,
                             mainLoop = mainLoop_, weak = weak_from_this()] {
    // Read before the look, not after. A link failure during the look must count as news; noted
    // afterwards, it would pass for an old outcome and an "in use" sighting would keep showing as
    // found.
    std::optional<BridgeSnapshot::Outcome> lastBefore = snapshot().last;
    DeviceSighting result = sighting(lookMaxAge);
    mainLoop->post([weak, result, lastBefore] {
      if (auto self = weak.lock()) self->takeSighting(result, lastBefore);
    });
  });
}

void LinkController::lookNow() {
  nextLook_ = Clock::time_point::min();
  lookIfDue();
}

void LinkController::takeSighting(const DeviceSighting& sighting,
                                  const std::optional<BridgeSnapshot::Outcome>& lastBefore) {
  // publish() at the end reads sighting_ and lastBeforeLook_ as a pair and may start another look,
  // so both must be set and looking_ cleared before it.
  looking_ = false;
  lastBeforeLook_ = lastBefore;
  std::string network = sighting.thisMac().value_or("none");
  if (lastNetwork_ != network) {
    silentLooks_ = 0;
    lastNetwork_ = network;
  }
  double pause = otherPause;
  if (sighting.found()) {
    silentLooks_ = 0;
    pause = foundPause;
  } else if (sighting.keepalive() == KeepaliveState::silent) {
    silentLooks_ += 1;
    // With a limit of 5, silent looks 1 to 4 on one network pause 3 s, the fifth and later ones 15
    // s. A look that is neither found nor silent leaves the count alone.
    pause = silentLooks_ < shortSilentLooks ? silentPause : longSilentPause;
  }
  nextLook_ = options_.now() + clockDuration(pause);
  sighting_ = sighting;
  publish();
}

// The completion runs even if the controller is gone by then; only the look that follows depends
// on it.
template <class Result>
void LinkController::queueJob(std::function<Result()> job, std::function<void(Result)> completion) {
  options_.jobQueue->post([job = std::move(job), completion = std::move(completion),
                           mainLoop = mainLoop_, weak = weak_from_this()] {
    Result result = job();
    mainLoop->post([completion, result = std::move(result), weak] {
      if (completion) completion(result);
      if (auto self = weak.lock()) self->lookNow();
    });
  });
}

void LinkController::saveNewSessions(SessionFolder folder,
                                     std::function<void(SaveResult)> completion) {
  // The job keeps the gate strongly and the controller weakly.
  queueJob<SaveResult>(
      [gate = gate_, folder = std::move(folder), wait = options_.jobWait] {
        // Qualified, since the plain name would find this member function instead of the free one.
        return vellastra::saveNewSessions(*gate, folder, wait);
      },
      std::move(completion));
}

void LinkController::runConnectionCheck(SessionFolder folder,
                                        std::function<void(CheckResult)> completion) {
  // The wait and the limits are copied now, on the main thread, so the job never reads options_
  // from its own.
  queueJob<CheckResult>(
      [gate = gate_, folder = std::move(folder), wait = options_.jobWait,
       diagnose = options_.diagnose] {
        return vellastra::runConnectionCheck(*gate, folder, wait, diagnose);
      },
      std::move(completion));
}

}  // namespace vellastra
