#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "core/base/bytes.h"
#include "core/base/clock.h"
#include "core/gate/bridge_snapshot.h"
#include "core/gate/device_sighting.h"
#include "core/gate/sighting_limits.h"
#include "core/gate/steady_timed_mutex.h"
#include "core/link/link_config.h"
#include "core/sessions/my_chron.h"
#include "core/sessions/session_info.h"

namespace vellastra {

// Takes the lock within `seconds` (at once when the wait is not positive).
bool lockWithin(std::unique_lock<SteadyTimedMutex>& lock, double seconds);

// The gate in front of the logger, which serves one client at a time. Every
// use of the logger runs inside withLogger, one at a time, with a fresh
// client published as the current one so that the user can stop it. The gate
// also answers whether the logger is there (sighting), keeping the last probe
// and the last greeting, and holds the observable state with its notes. Its
// owner creates it and hands it to the bridge and the jobs.
//
// Locks: stateLock_ guards the state, the current client and the two kept
// answers, and is held only for short copies and updates, never across
// network traffic or a callback. deviceLock_ is held for whole uses of the
// logger; stateLock_ may be taken while deviceLock_ is held, never the other
// way round. A sighting takes deviceLock_ only by trying, for its greeting.
class LoggerGate {
 public:
  LoggerGate(LinkConfig config, SightingLimits limits = {});
  LoggerGate(const LoggerGate&) = delete;
  LoggerGate& operator=(const LoggerGate&) = delete;

  // Set before the gate is used; called without the state lock, on the thread
  // that made the change, which often holds the device lock: it must only
  // hand the work on.
  std::function<void()> onChange;
  // A step of the running download's counters: called instead of onChange,
  // when set, on the downloading thread after every chunk. It must be quick.
  std::function<void(std::int64_t received, std::int64_t total)> onProgress;

  BridgeSnapshot snapshot() const;
  // `linkFailed`: the link to the logger itself failed.
  void note(std::string text, bool failed, bool linkFailed = false);
  // Cancels the current use of the logger, if there is one.
  void stopCurrent();

  // Whether the logger is there: a probe answer younger than maxAge is
  // reused; a silent logger gets the greeting. Never waits for the device
  // lock and never fails.
  DeviceSighting sighting(double maxAge);

  // Runs work(client) with a fresh client, holding the device lock, with the
  // client published for stopCurrent and the state busy. Nothing when the lock
  // did not come free within `waiting` seconds. A failure of the work is passed
  // on after the teardown.
  template <class Work>  // Work: R(const std::shared_ptr<MyChron>&)
  std::optional<std::invoke_result_t<Work&, const std::shared_ptr<MyChron>&>> withLogger(
      double waiting, Work&& work);

  // The client's download of `info` with its progress in the state's
  // transfer. Call inside withLogger with the client it provided.
  Bytes download(const SessionInfo& info, MyChron& client);

  const LinkConfig& config() const;

 private:
  struct Probe {
    Clock::time_point at;
    bool answered = false;
  };
  struct Greeting {
    std::string network;  // this computer's address on the logger's network, or "override"
    bool ok = false;
    Clock::time_point at;
  };

  // Ends a use of the logger whichever way the work left.
  class UseTeardown {
   public:
    UseTeardown(LoggerGate& gate, std::shared_ptr<MyChron> client)
        : gate_(gate), client_(std::move(client)) {}
    ~UseTeardown() { gate_.endUse(client_); }
    UseTeardown(const UseTeardown&) = delete;
    UseTeardown& operator=(const UseTeardown&) = delete;

   private:
    LoggerGate& gate_;
    std::shared_ptr<MyChron> client_;
  };

  // The one way the state changes; calls onChange when it differs afterwards.
  void changeState(const std::function<void(BridgeSnapshot&)>& mutation);
  // The transfer's counters, changed in place: once per chunk, so without the
  // copies of the whole state that changeState makes.
  void advanceTransfer(const std::string& name, std::int64_t received, std::int64_t total);

  std::shared_ptr<MyChron> beginUse();
  void endUse(const std::shared_ptr<MyChron>& client) noexcept;

  KeepaliveState probeState(bool mayProbe, double maxAge);
  bool greetingFor(const std::string& network);

  const LinkConfig config_;
  const SightingLimits limits_;

  SteadyTimedMutex deviceLock_;
  mutable std::mutex stateLock_;
  BridgeSnapshot state_;
  std::shared_ptr<MyChron> current_;
  std::optional<Probe> probe_;
  std::optional<Greeting> greeting_;
};

template <class Work>
std::optional<std::invoke_result_t<Work&, const std::shared_ptr<MyChron>&>> LoggerGate::withLogger(
    double waiting, Work&& work) {
  using Result = std::invoke_result_t<Work&, const std::shared_ptr<MyChron>&>;
  std::unique_lock<SteadyTimedMutex> device(deviceLock_, std::defer_lock);
  if (!lockWithin(device, waiting)) return std::nullopt;
  const std::shared_ptr<MyChron> client = beginUse();
  UseTeardown teardown(*this, client);  // runs before the device lock is released
  return std::optional<Result>(std::in_place, work(client));
}

}  // namespace vellastra
