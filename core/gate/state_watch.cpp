/*
 * Sets a flag under the lock, then notifies outside it so the woken thread need not wait for the
 * notifier; waitUntil clears a poke but never an end.
 */
#include "core/gate/state_watch.h"

namespace vellastra {

void StateWatch::poke() {
  {
    std::lock_guard guard(lock_);
    poked_ = true;
  }
  woken_.notify_one();
}

void StateWatch::end() {
  {
    std::lock_guard guard(lock_);
    ended_ = true;
  }
  woken_.notify_one();
}

StateWatch::Woken StateWatch::waitUntil(Clock::time_point deadline) {
  std::unique_lock guard(lock_);
  woken_.wait_until(guard, deadline, [this] { return poked_ || ended_; });
  if (ended_) return Woken::ended;
  if (!poked_) return Woken::timedOut;
  poked_ = false;
  return Woken::poked;
}

}  // namespace vellastra
