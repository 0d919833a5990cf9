/*
 * Looks for logger networks, joins one on request or for an automatic save, and later returns the
 * computer to its earlier network. State lives on the main thread: a timer tick decides what is
 * due, onQueue() runs the slow Wi-Fi step on the queue, and the result is posted back to the main
 * loop. pending_ keeps these steps to one at a time. An automatic visit runs from look() through
 * took(), joinNetwork() and joinedNetwork() to the save, and ends in leave().
 */
#include "app/wifi_joiner.h"

#include <thread>

#include "app/serial_queue.h"
#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/wifi/logger_network.h"
#include "core/wifi/wifi_error.h"

namespace vellastra {
namespace {

constexpr const char* logTag = "wifi";

// A join's outcome on the queue: the way back, or the failure's sentence.
struct JoinOutcome {
  std::optional<WifiReturn> joined;
  // Stays false for a join by the user, since only a visit waits for the logger.
  bool answered = false;
  std::string failure;
};

struct LookOutcome {
  std::vector<LoggerNetwork> networks;
  std::string problem;  // why none could be looked for
};

struct LeaveOutcome {
  std::optional<LeaveResult> left;
  std::string failure;
};

}  // namespace

std::shared_ptr<WifiJoiner> WifiJoiner::create(std::shared_ptr<LinkController> controller,
                                               std::shared_ptr<MainLoop> mainLoop,
                                               WifiJoinerOptions options) {
  return std::shared_ptr<WifiJoiner>(
      new WifiJoiner(std::move(controller), std::move(mainLoop), std::move(options)));
}

// wifi_ is built from options_ because the parameter has been moved from by then; options_ must
// therefore stay declared before wifi_ in the class.
WifiJoiner::WifiJoiner(std::shared_ptr<LinkController> controller,
                       std::shared_ptr<MainLoop> mainLoop, WifiJoinerOptions options)
    : controller_(std::move(controller)),
      mainLoop_(std::move(mainLoop)),
      options_(std::move(options)),
      wifi_(std::make_shared<LoggerWifi>(options_.wifi)) {
  if (!options_.queue) options_.queue = std::make_shared<SerialQueue>("wifi");
  sinceLook_ = options_.lookEvery;  // the first look at the first tick
}

// Separate from the constructor because weak_from_this() yields nothing until a shared_ptr owns
// the object. The weak pointer keeps the timer from prolonging the joiner's life.
void WifiJoiner::start() {
  timer_ = mainLoop_->repeat(options_.tick, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->tick();
  });
}

void WifiJoiner::setSaveOnSight(bool on, SessionFolder folder) {
  saveOnSight_ = on;
  folder_ = std::move(folder);
  // What is in range now counts as an appearance.
  visitedThisAppearance_ = false;
  // Makes a look due at the next tick that is free to do one, instead of after a full interval.
  sinceLook_ = options_.lookEvery;
}

// Runs `step` on the queue and `then` on the main loop. The step gets its own share of wifi_ and
// must not touch the joiner, which may be gone or in use on the main thread; `then` is skipped if
// the joiner no longer exists.
template <class Result>
void WifiJoiner::onQueue(std::function<Result(LoggerWifi&)> step,
                         std::function<void(Result)> then) {
  pending_ = true;
  options_.queue->post([weak = weak_from_this(), wifi = wifi_, mainLoop = mainLoop_,
                        step = std::move(step), then = std::move(then)] {
    Result result = step(*wifi);
    mainLoop->post([weak, then, result = std::move(result)] {
      auto self = weak.lock();
      if (!self) return;
      // Cleared before `then`, which may start the next step itself: leave() does nothing while
      // pending_ is set.
      self->pending_ = false;
      then(result);
    });
  });
}

bool WifiJoiner::loggerInUse() const {
  const LinkPhase::Case kind = controller_->state().phase.kind();
  return kind == LinkPhase::Case::downloading || kind == LinkPhase::Case::working;
}

// True for found, downloading and working, the phases in which the controller has reached a
// logger.
bool WifiJoiner::loggerFound() const {
  const LinkPhase::Case kind = controller_->state().phase.kind();
  return kind != LinkPhase::Case::waiting && kind != LinkPhase::Case::silent &&
         kind != LinkPhase::Case::starting && kind != LinkPhase::Case::bridgeFailed;
}

void WifiJoiner::tick() {
  // Both counters advance even while a step or visit holds up the work below, so whatever fell due
  // meanwhile happens at the first free tick.
  sinceLook_ += options_.tick;
  sinceCheck_ += options_.tick;
  if (pending_ || visiting_) return;
  if (joined_) {
    if (sinceCheck_ >= options_.goneEvery) checkStillThere();
    return;
  }
  if (loggerFound()) {
    // Joined by hand, or on its network already: nothing to offer.
    if (!networks_.empty()) {
      networks_.clear();
      if (onChange) onChange();
    }
    return;
  }
  if (sinceLook_ >= options_.lookEvery) look();
}

void WifiJoiner::look() {
  sinceLook_ = 0;
  onQueue<LookOutcome>(
      [](LoggerWifi& wifi) {
        LookOutcome outcome;
        try {
          outcome.networks = wifi.networksInRange();
        } catch (const WifiError& error) {
          outcome.problem = error.what();
        }
        return outcome;
      },
      [weak = weak_from_this()](LookOutcome outcome) {
        auto self = weak.lock();
        if (!self) return;
        // Said when it changes, not at every look; the menu then offers nothing.
        if (outcome.problem != self->lookProblem_ && !outcome.problem.empty()) {
          Log::info(logTag, outcome.problem);
        }
        // An empty problem is stored too, so a failure that returns after a good look is logged
        // again, while one repeated at each look is logged once.
        self->lookProblem_ = outcome.problem;
        self->took(std::move(outcome.networks));
      });
}

void WifiJoiner::took(std::vector<LoggerNetwork> networks) {
  const bool changed = networks != networks_;
  networks_ = std::move(networks);
  if (changed && onChange) onChange();
  // Nothing in range ends the appearance, so the next network seen may be visited again. A failed
  // look also arrives here as an empty list.
  if (networks_.empty()) {
    visitedThisAppearance_ = false;
    return;
  }
  if (!saveOnSight_ || visitedThisAppearance_ || loggerInUse() || loggerFound()) return;
  visitedThisAppearance_ = true;  // once, whatever the visit comes to
  joinNetwork(networks_.front().ssid, true);
}

void WifiJoiner::join(const std::string& ssid) {
  if (pending_ || joined_) return;
  joinNetwork(ssid, false);
}

void WifiJoiner::joinNetwork(const std::string& ssid, bool forVisit) {
  // Copied because the step reads the options on the queue's thread, possibly after the joiner is
  // gone.
  const WifiJoinerOptions options = options_;
  onQueue<JoinOutcome>(
      [ssid, forVisit, options](LoggerWifi& wifi) {
        JoinOutcome outcome;
        try {
          outcome.joined = wifi.join(ssid);
          rememberWayBack(*outcome.joined);
        } catch (const WifiError& error) {
          outcome.failure = error.what();
          return outcome;
        }
        if (!forVisit || !options.loggerAnswers) return outcome;
        const Clock::time_point start = Clock::now();
        // Asks at least once, then repeats until the logger answers or the time is used up. This
        // blocks the queue's thread, not the main one.
        while (!(outcome.answered = options.loggerAnswers()) &&
               secondsSince(start) < options.loggerAnswer) {
          std::this_thread::sleep_for(clockDuration(options.answerEvery));
        }
        return outcome;
      },
      [weak = weak_from_this(), ssid, forVisit](JoinOutcome outcome) {
        auto self = weak.lock();
        if (!self) return;
        if (!outcome.joined) {
          self->tell({WifiEvent::Kind::joinFailed, shownNetworkName(ssid), outcome.failure});
          return;
        }
        self->joinedNetwork(*outcome.joined, outcome.answered, forVisit);
      });
}

void WifiJoiner::joinedNetwork(WifiReturn joined, bool answered, bool forVisit) {
  const std::string network = shownNetworkName(joined.network);
  // Set before the callbacks and the controller's look, so that they already find the network
  // joined.
  joined_ = std::move(joined);
  sinceCheck_ = 0;
  tell({WifiEvent::Kind::joined, network, {}});
  if (onChange) onChange();
  controller_->lookNow();
  if (!forVisit) return;
  if (!answered) {
    tell({WifiEvent::Kind::joinFailed,
          network,
          {marked("Joined {1}, but no MyChron answered within {2} s. Check the logger is on with "
                  "Menu > Wi-Fi set to AUTO or ON."),
           {network, std::to_string(static_cast<int>(options_.loggerAnswer))}}});
    leave();
    return;
  }
  // While this is set tick() does nothing, so no check can decide to leave during the save.
  visiting_ = true;
  controller_->saveNewSessions(*folder_, [weak = weak_from_this()](const SaveResult& result) {
    auto self = weak.lock();
    if (!self) return;
    self->visiting_ = false;
    if (self->onVisitSaved) self->onVisitSaved(result);
    self->leave();
  });
}

void WifiJoiner::checkStillThere() {
  sinceCheck_ = 0;
  const WifiReturn joined = *joined_;
  onQueue<bool>(
      [joined](LoggerWifi& wifi) {
        try {
          return wifi.stillJoined(joined);
        } catch (const WifiError&) {
          // A check that fails counts as the network being gone, which leads to leave().
          return false;
        }
      },
      [weak = weak_from_this()](bool there) {
        auto self = weak.lock();
        if (!self || there || !self->joined_) return;
        const std::string network = shownNetworkName(self->joined_->network);
        self->tell({WifiEvent::Kind::gone, network, networkGoneText(network)});
        self->leave();
      });
}

void WifiJoiner::leave() {
  // Makes repeated calls harmless: once a leave is queued or finished, another does nothing.
  if (!joined_ || pending_) return;
  const WifiReturn joined = *joined_;
  onQueue<LeaveOutcome>(
      [joined](LoggerWifi& wifi) {
        LeaveOutcome outcome;
        try {
          outcome.left = wifi.leave(joined);
          // Reached only when leaving succeeded; after a failure the way back stays remembered.
          forgetWayBack();
        } catch (const WifiError& error) {
          outcome.failure = error.what();
        }
        return outcome;
      },
      [weak = weak_from_this()](LeaveOutcome outcome) {
        auto self = weak.lock();
        // leaveBeforeExit() may have emptied joined_ while this step was running.
        if (!self || !self->joined_) return;
        const std::string network = shownNetworkName(self->joined_->network);
        // Reset even when leaving failed, so the joiner does not try again and ticks go back to
        // looking for networks.
        self->joined_.reset();
        if (outcome.left) {
          self->tell({WifiEvent::Kind::back, network, leaveText(*outcome.left, network)});
        } else {
          self->tell({WifiEvent::Kind::notBack, network, outcome.failure});
        }
        if (self->onChange) self->onChange();
        self->controller_->lookNow();
      });
}

// Leaves directly on the calling thread, since a queued step would need the main loop to deliver
// its result. joined_ is emptied first, so a late result from the queue finds nothing left to do,
// and a LoggerWifi of its own avoids sharing wifi_ with a step still running.
void WifiJoiner::leaveBeforeExit() {
  if (!joined_) return;
  const WifiReturn joined = *joined_;
  joined_.reset();
  const std::string network = shownNetworkName(joined.network);
  try {
    LoggerWifi wifi(options_.wifi);
    tell({WifiEvent::Kind::back, network, leaveText(wifi.leave(joined), network)});
    forgetWayBack();
  } catch (const WifiError& error) {
    tell({WifiEvent::Kind::notBack, network, error.what()});
  }
}

void WifiJoiner::tell(WifiEvent event) {
  const std::string text = event.text.english();
  // The joined event carries no text, so the log line is made up here.
  Log::info(logTag, text.empty() ? "joined " + event.network : text);
  if (onEvent) onEvent(event);
}

}  // namespace vellastra
