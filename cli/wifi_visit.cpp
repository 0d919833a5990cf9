/*
 * Takes the computer to a logger's network for one piece of work and back again. `join` connects,
 * records the way back and starts a thread that looks every `goneEvery` seconds whether the
 * network is still there. `leave` ends that thread first and only then goes back; the destructor
 * does the same, but logs a failure instead of throwing it.
 */
#include "cli/wifi_visit.h"

#include "core/base/log.h"
#include "core/wifi/wifi_error.h"

namespace vellastra {

bool waitForLogger(const std::function<bool()>& sight, const std::function<bool(double)>& pause,
                   const std::function<double()>& now, double limit, double every) {
  const double start = now();
  for (;;) {
    if (sight()) return true;
    if (now() - start >= limit || !pause(every)) return false;
  }
}

WifiVisit::WifiVisit(VisitLimits limits) : limits_(std::move(limits)), wifi_(limits_.wifi) {}

WifiVisit::~WifiVisit() {
  try {
    leave();
  } catch (const std::exception& error) {
    Log::warn("wifi", error.what());
  }
}

void WifiVisit::join(const std::optional<std::string>& ssid, std::function<void()> onGone) {
  joined_ = wifi_.join(ssid);
  rememberWayBack(*joined_);
  onGone_ = std::move(onGone);
  stopping_ = false;
  watcher_ = std::thread([this] { watchTheNetwork(); });
}

void WifiVisit::watchTheNetwork() {
  // sd-bus connections are not shared between threads: this one has its own.
  LoggerWifi wifi(limits_.wifi);
  std::unique_lock guard(lock_);
  while (!wake_.wait_for(guard, clockDuration(limits_.goneEvery), [this] { return stopping_; })) {
    guard.unlock();
    bool there = true;
    try {
      there = wifi.stillJoined(*joined_);
    } catch (const std::exception&) {
      there = false;  // NetworkManager went: so did the way to the logger
    }
    guard.lock();
    // `onGone_` runs with `lock_` held, so it cannot start once `stopWatching` has set
    // `stopping_`, and it must not call `leave`, which would wait for the same lock.
    if (!there && !stopping_) {
      gone_ = true;
      if (onGone_) onGone_();
      return;
    }
  }
}

void WifiVisit::stopWatching() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (watcher_.joinable()) watcher_.join();
}

LeaveResult WifiVisit::leave() {
  if (!joined_) return {LeaveResult::Way::wentBack, ""};
  stopWatching();
  const WifiReturn joined = *joined_;
  // The watching thread reads `*joined_`, so this may happen only after `stopWatching` has joined
  // it.
  joined_.reset();
  const LeaveResult left = wifi_.leave(joined);
  forgetWayBack();
  return left;
}

}  // namespace vellastra
