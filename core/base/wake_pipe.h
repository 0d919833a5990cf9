#pragma once

#include "core/base/unique_fd.h"

namespace vellastra {

// A pipe whose read end becomes readable, for good, once wake() is called, so
// that every poll() that includes it returns at once from then on.
class WakePipe {
 public:
  WakePipe();   // throws std::system_error
  void wake();  // any thread
  int fd() const;

 private:
  UniqueFd read_;
  UniqueFd write_;
};

}  // namespace vellastra
