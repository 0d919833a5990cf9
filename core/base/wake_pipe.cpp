#include "core/base/wake_pipe.h"

#include <unistd.h>

namespace vellastra {

WakePipe::WakePipe() {
  int ends[2];
  if (::pipe(ends) != 0) throwSystemError("pipe");
  read_.reset(ends[0]);
  write_.reset(ends[1]);
  for (const int end : ends) {
    setNonBlocking(end);
    setCloseOnExec(end);
  }
}

void WakePipe::wake() {
  const char byte = 1;
  // A full pipe is already readable, so a failed write changes nothing.
  [[maybe_unused]] const ssize_t written = ::write(write_.get(), &byte, 1);
}

int WakePipe::fd() const { return read_.get(); }

}  // namespace vellastra
