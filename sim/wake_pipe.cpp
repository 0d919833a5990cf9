#include "sim/wake_pipe.h"

#include "sim/socket_helpers.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace vellastra::sim {

WakePipe::WakePipe() {
  int ends[2];
  if (::pipe(ends) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  read_ = UniqueFd(ends[0]);
  write_ = UniqueFd(ends[1]);
  makeNonBlocking(ends[0]);
  makeNonBlocking(ends[1]);
}

void WakePipe::wake() {
  const char byte = 1;
  // A full pipe is already readable, so a failed write changes nothing.
  [[maybe_unused]] const ssize_t written = ::write(write_.get(), &byte, 1);
}

int WakePipe::fd() const { return read_.get(); }

}  // namespace vellastra::sim
