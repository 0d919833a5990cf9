/*
 * Turns errno into an exception and adds single flags to a descriptor.
 */
#include "core/base/unique_fd.h"

#include <fcntl.h>

#include <cerrno>
#include <system_error>

namespace vellastra {

void throwSystemError(const std::string& what) {
  // errno must still be that of the failed call, so nothing that may change it can run in between.
  throw std::system_error(errno, std::generic_category(), what);
}

void setNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

void setCloseOnExec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD, 0);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace vellastra
