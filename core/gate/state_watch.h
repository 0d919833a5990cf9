#pragma once

#include <condition_variable>
#include <mutex>

#include "core/base/clock.h"

namespace vellastra {

// Wakes a thread that follows the gate's state, such as a page's event
// stream. The gate pokes every watch after each change of its state; the
// thread takes the state itself once woken, so a poke carries nothing, and
// any number of them while the thread is busy elsewhere make one wake.
//
// The lock is held only for the flags, never while the gate or the thread
// does anything else.
class StateWatch {
 public:
  enum class Woken { poked, ended, timedOut };

  // Any thread, any time; cheap.
  void poke();
  // Ends this and every later wait at once (the page went away, say).
  void end();
  // Waits until a poke since the last wait, end(), or `deadline`; a poke and
  // an end that came before the call count.
  Woken waitUntil(Clock::time_point deadline);

 private:
  std::mutex lock_;
  std::condition_variable woken_;
  bool poked_ = false;
  bool ended_ = false;
};

}  // namespace vellastra
