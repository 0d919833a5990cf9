#pragma once

#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace vellastra {

// Ctrl-C, SIGTERM and SIGHUP (the terminal closed), turned into a stop
// request that the work in progress can honour; SIGHUP only when it was not
// ignored at start, as nohup leaves it. The signals are blocked in the
// creating thread, and so in every thread started after it, and taken on a
// thread of its own, where the stop action runs. A second signal ends the
// process at once: by then nothing stands half-written under a session's
// name, since a session is only ever written whole through a temporary name.
//
// Create it first thing in main, before any other thread exists.
class Interruption {
 public:
  Interruption();
  ~Interruption();
  Interruption(const Interruption&) = delete;
  Interruption& operator=(const Interruption&) = delete;

  // Runs `action` on the signal thread when a stop is asked for; at once when
  // one was asked for already. An empty action clears it.
  void onStop(std::function<void()> action);

  bool requested() const;
  // The signal that asked for the stop; 0 while none came.
  int signal() const;
  // Waits up to `seconds`; false when a stop was asked for by then.
  bool pause(double seconds);

 private:
  void waitForSignals();
  void stopAsked(int number);

  const sigset_t signals_;
  std::thread thread_;
  std::atomic<bool> closing_{false};
  mutable std::mutex lock_;
  std::condition_variable asked_;
  int signal_ = 0;
  std::function<void()> action_;
};

}  // namespace vellastra
