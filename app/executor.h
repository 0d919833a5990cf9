#pragma once

#include <functional>

namespace vellastra {

// Something that runs closures later, in the order they were posted.
// post() may be called from any thread.
class Executor {
 public:
  virtual ~Executor() = default;
  virtual void post(std::function<void()> work) = 0;
};

}  // namespace vellastra
