#include "core/link/stop_flag.h"

#include <system_error>

namespace vellastra {

StopFlag::StopFlag() {
  try {
    wake_.emplace();
  } catch (const std::system_error&) {
    // Without the pipe a stop is only seen a little later.
  }
}

void StopFlag::set() {
  std::lock_guard guard(lock_);
  set_ = true;
  if (wake_) wake_->wake();
}

bool StopFlag::isSet() const {
  std::lock_guard guard(lock_);
  return set_;
}

int StopFlag::wakeFd() const { return wake_ ? wake_->fd() : -1; }

}  // namespace vellastra
