// The gate in front of the logger: one use at a time behind the device lock,
// the sighting with its two caches, and the download with its progress.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <utility>

#include "core/base/log.h"
#include "core/bridge/bridge_server.h"
#include "core/link/keepalive.h"

namespace vellastra {
namespace {

// Longer waits are as good as for ever, and keep the duration representable.
constexpr double longestWait = 1e9;

bool isYoungerThan(Clock::time_point at, Clock::time_point now, double seconds) {
  return now - at < std::chrono::duration<double>(seconds);
}

}  // namespace

bool lockWithin(std::unique_lock<SteadyTimedMutex>& lock, double seconds) {
  if (!(seconds > 0)) return lock.try_lock();
  const auto wait = std::chrono::duration<double>(std::min(seconds, longestWait));
  return lock.try_lock_for(std::chrono::duration_cast<std::chrono::nanoseconds>(wait));
}

std::shared_ptr<MyChron> BridgeServer::beginUse() {
  auto client = std::make_shared<MyChron>(config_);
  {
    std::lock_guard guard(stateLock_);
    current_ = client;
  }
  changeState([](BridgeSnapshot& state) { state.busy = true; });
  return client;
}

void BridgeServer::endUse(const std::shared_ptr<MyChron>& client) noexcept {
  try {
    client->finish();
  } catch (const std::exception& error) {
    Log::warn("serve", std::string("closing the MyChron failed: ") + error.what());
  }
  {
    std::lock_guard guard(stateLock_);
    current_.reset();
  }
  try {
    changeState([](BridgeSnapshot& state) {
      state.busy = false;
      state.transfer.reset();
      state.stopping = false;
    });
  } catch (const std::exception& error) {
    Log::warn("serve", std::string("a state observer failed: ") + error.what());
  }
}

Bytes BridgeServer::download(const SessionInfo& info, MyChron& client) {
  const std::string& name = info.name;
  changeState([&](BridgeSnapshot& state) {
    state.transfer = TransferProgress{name, 0, info.bytes.value_or(0)};
  });
  return client.download(info, [this, &name](std::int64_t held, std::int64_t total) {
    advanceTransfer(name, held, total);
  });
}

void BridgeServer::advanceTransfer(const std::string& name, std::int64_t received,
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
  } else if (stepped && onProgress) {
    onProgress(received, total);
  } else if (stepped && onChange) {
    onChange();
  }
}

DeviceSighting BridgeServer::sighting(double maxAge) {
  const std::string& host = config_.deviceHost;
  const std::optional<LocalInterface> local = localInterfaceFor(host, timings_.interfaces());
  const KeepaliveState keepalive =
      keepaliveState(host, local.has_value() || config_.overridden, maxAge);
  std::optional<bool> greeted;
  if (keepalive == KeepaliveState::silent)
    greeted = helloCheck(local ? local->address : "override");
  std::optional<std::string> thisMac;
  if (local) thisMac = local->address;
  return DeviceSighting(host, thisMac, local.has_value(), keepalive, greeted);
}

KeepaliveState BridgeServer::keepaliveState(const std::string& host, bool probeAllowed,
                                            double maxAge) {
  bool busy;
  std::optional<bool> cached;
  const Clock::time_point now = timings_.now();  // the clock is the owner's: not under the lock
  {
    std::lock_guard guard(stateLock_);
    busy = state_.busy;
    if (probe_ && isYoungerThan(probe_->at, now, maxAge)) cached = probe_->answered;
  }
  if (busy) return KeepaliveState::inUse;
  if (!probeAllowed) return KeepaliveState::notChecked;
  if (cached) return *cached ? KeepaliveState::answering : KeepaliveState::silent;

  const bool answered =
      probeKeepalive(host, config_.keepalivePort, 1, timings_.probeWait).has_value();
  const Probe probe{timings_.now(), answered};
  {
    std::lock_guard guard(stateLock_);
    probe_ = probe;
  }
  return answered ? KeepaliveState::answering : KeepaliveState::silent;
}

bool BridgeServer::helloCheck(const std::string& key) {
  std::optional<Greeting> last;
  {
    std::lock_guard guard(stateLock_);
    last = greeting_;
  }
  // An answer for this network, failed or not, holds for helloRetry: a logger
  // that answered once may have been switched off since.
  const bool known = last && last->network == key;
  if (known && isYoungerThan(last->at, timings_.now(), timings_.helloRetry)) return last->ok;
  // Never wait behind a use of the logger, and never disturb it; meanwhile the
  // last answer stands.
  std::unique_lock<SteadyTimedMutex> device(deviceLock_, std::try_to_lock);
  if (!device.owns_lock()) return known && last->ok;

  const std::string& host = config_.deviceHost;
  const bool ok = MyChron::greets(config_, timings_.helloWithin);
  Log::info("serve",
            ok ? "a MyChron answered HELLO at " + host + " (it does not answer the keepalive)"
               : "nothing answered HELLO at " + host);
  Greeting greeting{key, ok, timings_.now()};
  std::lock_guard guard(stateLock_);
  greeting_ = std::move(greeting);
  return ok;
}

}  // namespace vellastra
