/*
 * Keeps the hold as a flag, guarded by a mutex taken only for moments; waiters sleep on freed_
 * until unlock() clears the flag and wakes one.
 */
#include "core/gate/steady_timed_mutex.h"

namespace vellastra {

void SteadyTimedMutex::lock() {
  std::unique_lock guard(mutex_);
  freed_.wait(guard, [this] { return !held_; });
  held_ = true;
}

bool SteadyTimedMutex::try_lock() {
  std::lock_guard guard(mutex_);
  if (held_) return false;
  held_ = true;
  return true;
}

bool SteadyTimedMutex::try_lock_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock guard(mutex_);
  // A deadline already past still takes a free mutex.
  if (!freed_.wait_until(guard, deadline, [this] { return !held_; })) return false;
  held_ = true;
  return true;
}

void SteadyTimedMutex::unlock() {
  {
    std::lock_guard guard(mutex_);
    held_ = false;
  }
  freed_.notify_one();
}

}  // namespace vellastra
