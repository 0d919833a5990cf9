/*
 * Guards a one-way flag with a mutex, so that threads can share it.
 */
#include "core/link/stop_flag.h"

namespace vellastra {

void StopFlag::set() {
  std::lock_guard guard(lock_);
  set_ = true;
}

bool StopFlag::isSet() const {
  std::lock_guard guard(lock_);
  return set_;
}

}  // namespace vellastra
