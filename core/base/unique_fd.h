#pragma once

#include <unistd.h>

#include <string>
#include <utility>

namespace vellastra {

// Owns one file descriptor and closes it.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }  // -1 when empty
  explicit operator bool() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Throws std::system_error for errno, with `what` naming the call that failed.
[[noreturn]] void throwSystemError(const std::string& what);

// Sets O_NONBLOCK, keeping the other status flags.
void setNonBlocking(int fd);
// Sets FD_CLOEXEC, so that a program started later does not inherit `fd`.
void setCloseOnExec(int fd);

// Keeps descriptors 0, 1 and 2 taken; called first thing in main. Were one of
// them closed when the program started (`kartsync list >&-`), the next file or
// socket opened would get its number, and what is meant for standard output
// would be written into it. A closed one is given /dev/null, opened for
// reading only, so that a write to it still fails as it would have.
void holdStandardDescriptors();

}  // namespace vellastra
