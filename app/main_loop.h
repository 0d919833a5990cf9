#pragma once

#include <functional>
#include <memory>

#include "app/executor.h"

namespace vellastra {

// A running repeating timer; destroying the handle stops it. Created and
// destroyed on the main thread.
class RepeatingTimer {
 public:
  virtual ~RepeatingTimer() = default;
};

// The main thread's event loop as the controller sees it: closures posted from
// any thread run on the main thread, and timers tick there. Headless mode
// serves it with Asio; a desktop build serves it with its own event loop.
class MainLoop : public Executor {
 public:
  // Calls `tick` on the main thread every `period` seconds, the first time one
  // period from now, until the returned handle is destroyed.
  virtual std::unique_ptr<RepeatingTimer> repeat(double period, std::function<void()> tick) = 0;
};

}  // namespace vellastra
