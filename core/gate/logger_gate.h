#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/clock.h"
#include "core/gate/bridge_snapshot.h"
#include "core/gate/device_sighting.h"
#include "core/gate/sighting_limits.h"
#include "core/gate/state_watch.h"
#include "core/gate/steady_timed_mutex.h"
#include "core/link/link_config.h"
#include "core/sessions/my_chron.h"
#include "core/sessions/session_info.h"

namespace vellastra {

// Takes the lock within `seconds` (at once when the wait is not positive).
bool lockWithin(std::unique_lock<SteadyTimedMutex>& lock, double seconds);

// What a use of the logger is for, and the page's ticket when a page's
// request makes it.
struct LoggerUse {
  LoggerUse(UseKind kindOfUse = UseKind::list, std::optional<std::string> pageTicket = {})
      : kind(kindOfUse), ticket(std::move(pageTicket)) {}
  UseKind kind;
  std::optional<std::string> ticket;
};

// The state and a sighting taken together, so that the two agree: a sighting
// that found the gate in use comes with the state it found busy. `at` is the
// gate's clock when it was taken, for the ages in the state's work.
struct GateStatus {
  BridgeSnapshot snapshot;
  DeviceSighting sighting;
  Clock::time_point at;
};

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
// watchersLock_ guards the list of watches and is taken after a change, with
// stateLock_ released, for the pokes.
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
  // The state with a sighting (as sighting(maxAge) looks) that agrees with it.
  GateStatus status(double maxAge);
  // A watch that the gate pokes after every change of its state, each chunk
  // of a download included, for as long as the caller holds it.
  std::shared_ptr<StateWatch> watch();
  // `linkFailed`: the link to the logger itself failed.
  void note(std::string text, bool failed, bool linkFailed = false);
  // Cancels the current use of the logger, if there is one.
  void stopCurrent();

  // Whether the logger is there: a probe answer younger than maxAge is
  // reused; a silent logger gets the greeting. Never waits for the device
  // lock and never fails.
  DeviceSighting sighting(double maxAge);

  // Runs work(client) with a fresh client, holding the device lock, with the
  // client published for stopCurrent and the state busy with `use` as its
  // work, whose steps the client tells. Nothing when the lock did not come
  // free within `waiting` seconds. A failure of the work is passed on after
  // the teardown.
  template <class Work>  // Work: R(const std::shared_ptr<MyChron>&)
  std::optional<std::invoke_result_t<Work&, const std::shared_ptr<MyChron>&>> withLogger(
      LoggerUse use, double waiting, Work&& work);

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

  // The one way the state changes; calls onChange and pokes the watches when
  // it differs afterwards.
  void changeState(const std::function<void(BridgeSnapshot&)>& mutation);
  void pokeWatches();
  // The transfer's counters, changed in place: once per chunk, so without the
  // copies of the whole state that changeState makes.
  void advanceTransfer(const std::string& name, std::int64_t received, std::int64_t total);

  std::shared_ptr<MyChron> beginUse(LoggerUse use);
  void endUse(const std::shared_ptr<MyChron>& client) noexcept;
  void noteStep(const ClientStep& step);

  // `busyState`, when given, receives the state that was found busy.
  KeepaliveState probeState(bool mayProbe, double maxAge,
                            std::optional<BridgeSnapshot>* busyState = nullptr);
  bool greetingFor(const std::string& network);

  const LinkConfig config_;
  const SightingLimits limits_;

  SteadyTimedMutex deviceLock_;
  mutable std::mutex stateLock_;
  BridgeSnapshot state_;
  std::shared_ptr<MyChron> current_;
  std::optional<Probe> probe_;
  std::optional<Greeting> greeting_;

  std::mutex watchersLock_;
  std::vector<std::weak_ptr<StateWatch>> watchers_;
};

template <class Work>
std::optional<std::invoke_result_t<Work&, const std::shared_ptr<MyChron>&>> LoggerGate::withLogger(
    LoggerUse use, double waiting, Work&& work) {
  using Result = std::invoke_result_t<Work&, const std::shared_ptr<MyChron>&>;
  std::unique_lock<SteadyTimedMutex> device(deviceLock_, std::defer_lock);
  if (!lockWithin(device, waiting)) return std::nullopt;
  const std::shared_ptr<MyChron> client = beginUse(std::move(use));
  UseTeardown teardown(*this, client);  // runs before the device lock is released
  return std::optional<Result>(std::in_place, work(client));
}

}  // namespace vellastra
