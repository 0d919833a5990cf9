#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vellastra {

// A mutex with timed and try acquisition whose waits follow the monotonic
// clock. It takes the place of std::timed_mutex, whose steady-clock waits
// (pthread_mutex_clocklock) the thread sanitizer cannot see, so that every
// hold of the device lock stays checkable. Meets TimedLockable, for
// std::unique_lock.
class SteadyTimedMutex {
 public:
  SteadyTimedMutex() = default;
  SteadyTimedMutex(const SteadyTimedMutex&) = delete;
  SteadyTimedMutex& operator=(const SteadyTimedMutex&) = delete;

  void lock();
  bool try_lock();
  bool try_lock_until(std::chrono::steady_clock::time_point deadline);
  template <class Rep, class Period>
  bool try_lock_for(const std::chrono::duration<Rep, Period>& wait) {
    return try_lock_until(std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(wait));
  }
  void unlock();

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  bool held_ = false;
};

}  // namespace vellastra
