#include "core/gate/logger_gate.h"

#include <chrono>
#include <cmath>
#include <exception>
#include <utility>

#include "core/base/log.h"
#include "core/gate/sighting_steps.h"

namespace vellastra {
namespace {

bool isYoungerThan(Clock::time_point at, Clock::time_point now, double seconds) {
  return now - at < std::chrono::duration<double>(seconds);
}

}  // namespace

bool lockWithin(std::unique_lock<SteadyTimedMutex>& lock, double seconds) {
  if (!(seconds > 0)) return lock.try_lock();
  return lock.try_lock_for(clockDuration(seconds));
}

LoggerGate::LoggerGate(LinkConfig config, SightingLimits limits)
    : config_(std::move(config)), limits_(std::move(limits)) {}

const LinkConfig& LoggerGate::config() const { return config_; }

BridgeSnapshot LoggerGate::snapshot() const {
  std::lock_guard guard(stateLock_);
  return state_;
}

GateStatus LoggerGate::status(double maxAge) {
  std::optional<BridgeSnapshot> busyState;
  DeviceSighting sighting = sightingSteps(
      config_, limits_, [&](bool mayProbe) { return probeState(mayProbe, maxAge, &busyState); },
      [&](const std::string& network) { return greetingFor(network); });
  // "in-use" was read with the state under one lock; anything else was found
  // by asking, and the state after it is the newer one.
  BridgeSnapshot state = sighting.keepalive() == KeepaliveState::inUse && busyState
                             ? std::move(*busyState)
                             : snapshot();
  return {std::move(state), std::move(sighting), limits_.now()};
}

std::shared_ptr<StateWatch> LoggerGate::watch() {
  auto watch = std::make_shared<StateWatch>();
  std::lock_guard guard(watchersLock_);
  std::erase_if(watchers_, [](const std::weak_ptr<StateWatch>& kept) { return kept.expired(); });
  watchers_.push_back(watch);
  return watch;
}

void LoggerGate::pokeWatches() {
  std::lock_guard guard(watchersLock_);
  for (const std::weak_ptr<StateWatch>& kept : watchers_) {
    if (const std::shared_ptr<StateWatch> watch = kept.lock()) watch->poke();
  }
}

void LoggerGate::changeState(const std::function<void(BridgeSnapshot&)>& mutation) {
  bool changed;
  {
    std::lock_guard guard(stateLock_);
    const BridgeSnapshot before = state_;
    mutation(state_);
    changed = !(before == state_);
  }
  if (!changed) return;
  pokeWatches();
  if (onChange) onChange();
}

void LoggerGate::note(std::string text, bool failed, bool linkFailed) {
  BridgeSnapshot::Outcome outcome{std::move(text), failed, std::chrono::system_clock::now(),
                                  linkFailed};
  changeState([&](BridgeSnapshot& state) { state.last = std::move(outcome); });
}

void LoggerGate::stopCurrent() {
  std::shared_ptr<MyChron> client;
  {
    std::lock_guard guard(stateLock_);
    client = current_;
  }
  if (!client) return;
  Log::info("serve", "stop asked for");
  client->cancel();
  // Only while that use still runs: a use that ended meanwhile has cleared
  // `stopping` already, and setting it now would leave it set.
  changeState([&](BridgeSnapshot& state) {
    if (current_ == client) state.stopping = true;
  });
}

std::shared_ptr<MyChron> LoggerGate::beginUse(LoggerUse use) {
  auto client = std::make_shared<MyChron>(config_);
  // Steps come on the thread of the work, which ends before the teardown.
  client->onStep = [this](const ClientStep& step) { noteStep(step); };
  LoggerWork work{use.kind, limits_.now(), std::move(use.ticket), std::nullopt, {}};
  changeState([&](BridgeSnapshot& state) {
    current_ = client;
    state.busy = true;
    state.work = std::move(work);
  });
  return client;
}

void LoggerGate::noteStep(const ClientStep& step) {
  const Clock::time_point now = limits_.now();
  changeState([&](BridgeSnapshot& state) {
    if (!state.work || state.work->step == step) return;
    state.work->step = step;
    state.work->stepSince = now;
  });
}

void LoggerGate::endUse(const std::shared_ptr<MyChron>& client) noexcept {
  client->onStep = nullptr;
  // A keepalive that the logger answered during the use is as good as a
  // probe: the first look afterwards need not wait for one, so that the end
  // of the use shows at once.
  const bool keepaliveAnswered = client->keepaliveReplies() > 0;
  try {
    client->finish();
  } catch (const std::exception& error) {
    Log::warn("serve", std::string("closing the MyChron failed: ") + error.what());
  }
  try {
    const Clock::time_point now = limits_.now();
    changeState([&](BridgeSnapshot& state) {
      if (keepaliveAnswered) probe_ = Probe{now, true};
      current_.reset();
      state.busy = false;
      state.transfer.reset();
      state.stopping = false;
      state.work.reset();
    });
  } catch (const std::exception& error) {
    Log::warn("serve", std::string("a state observer failed: ") + error.what());
  }
}

Bytes LoggerGate::download(const SessionInfo& info, MyChron& client) {
  const std::string& name = info.name;
  changeState([&](BridgeSnapshot& state) {
    state.transfer = TransferProgress{name, 0, info.bytes.value_or(0)};
  });
  return client.download(info, [this, &name](std::int64_t held, std::int64_t total) {
    advanceTransfer(name, held, total);
  });
}

void LoggerGate::advanceTransfer(const std::string& name, std::int64_t received,
                                 std::int64_t total) {
  bool inPlace = false;
  bool stepped = false;
  {
    std::lock_guard guard(stateLock_);
    if (state_.transfer && state_.transfer->name == name) {
      TransferProgress& transfer = *state_.transfer;
      inPlace = true;
      stepped = transfer.received != received || transfer.total != total;
      transfer.received = received;
      transfer.total = total;
    }
  }
  if (!inPlace) {
    // Not this download's transfer (nothing else sets one meanwhile): a
    // whole change, told as any other.
    changeState([&](BridgeSnapshot& state) {
      state.transfer = TransferProgress{name, received, total};
    });
    return;
  }
  if (!stepped) return;
  pokeWatches();
  if (onProgress) {
    onProgress(received, total);
  } else if (onChange) {
    onChange();
  }
}

DeviceSighting LoggerGate::sighting(double maxAge) {
  return sightingSteps(
      config_, limits_, [&](bool mayProbe) { return probeState(mayProbe, maxAge); },
      [&](const std::string& network) { return greetingFor(network); });
}

KeepaliveState LoggerGate::probeState(bool mayProbe, double maxAge,
                                      std::optional<BridgeSnapshot>* busyState) {
  bool busy;
  std::optional<bool> kept;
  const Clock::time_point now = limits_.now();  // the clock is the owner's: not under the lock
  {
    std::lock_guard guard(stateLock_);
    busy = state_.busy;
    if (busy && busyState) *busyState = state_;
    if (probe_ && isYoungerThan(probe_->at, now, maxAge)) kept = probe_->answered;
  }
  if (busy) return KeepaliveState::inUse;
  if (!mayProbe) return KeepaliveState::notChecked;
  if (kept) return *kept ? KeepaliveState::answering : KeepaliveState::silent;

  const bool answered = probeLogger(config_, limits_).has_value();
  const Probe probe{limits_.now(), answered};
  {
    std::lock_guard guard(stateLock_);
    probe_ = probe;
  }
  return answered ? KeepaliveState::answering : KeepaliveState::silent;
}

bool LoggerGate::greetingFor(const std::string& network) {
  std::optional<Greeting> last;
  {
    std::lock_guard guard(stateLock_);
    last = greeting_;
  }
  // An answer for this network, failed or not, holds for greetRetry: a logger
  // that answered once may have been switched off since.
  const bool known = last && last->network == network;
  if (known && isYoungerThan(last->at, limits_.now(), limits_.greetRetry)) return last->ok;
  // Never wait behind a use of the logger, and never disturb it; meanwhile the
  // last answer stands.
  std::unique_lock<SteadyTimedMutex> device(deviceLock_, std::try_to_lock);
  if (!device.owns_lock()) return known && last->ok;

  const std::string& host = config_.deviceHost;
  const bool ok = greetLogger(config_, limits_);
  Log::info("serve",
            ok ? "a MyChron answered HELLO at " + host + " (it does not answer the keepalive)"
               : "nothing answered HELLO at " + host);
  Greeting greeting{network, ok, limits_.now()};
  std::lock_guard guard(stateLock_);
  greeting_ = std::move(greeting);
  return ok;
}

}  // namespace vellastra
