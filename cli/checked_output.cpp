#include "cli/checked_output.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/subcommands.h"
#include "core/base/translation.h"

namespace vellastra {

CheckedOutput::CheckedOutput(int fd) : fd_(fd) {}

bool CheckedOutput::write(std::string_view text) {
  std::lock_guard guard(lock_);
  while (failure_ == 0 && !text.empty()) {
    if (!writeSome(text)) failure_ = errno != 0 ? errno : EIO;
  }
  return failure_ == 0;
}

bool CheckedOutput::writeSome(std::string_view& text) {
  const ssize_t written = ::write(fd_, text.data(), text.size());
  if (written > 0) {
    text.remove_prefix(static_cast<std::size_t>(written));
    return true;
  }
  if (written < 0 && errno == EINTR) return true;
  // A descriptor that does not block, shared with another program: full for
  // now, not failed.
  if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    pollfd room{fd_, POLLOUT, 0};
    return ::poll(&room, 1, -1) >= 0 || errno == EINTR;
  }
  if (written == 0) errno = EIO;
  return false;
}

int CheckedOutput::close() {
  std::lock_guard guard(lock_);
  if (fd_ < 0) return failure_;
  // A close interrupted by a signal has closed the descriptor all the same.
  if (::close(fd_) != 0 && errno != EINTR && failure_ == 0) failure_ = errno;
  fd_ = -1;
  return failure_;
}

int CheckedOutput::failure() const {
  std::lock_guard guard(lock_);
  return failure_;
}

CheckedOutput& standardOutput() {
  static CheckedOutput output(STDOUT_FILENO);
  return output;
}

int finishStandardOutput(int status) {
  // Nothing of kartsync writes through stdio; should anything come to, its
  // buffer goes out before the descriptor closes.
  int stdioFailure = 0;
  if (std::fflush(stdout) != 0) {
    stdioFailure = errno;
  } else if (std::ferror(stdout) != 0) {
    stdioFailure = EIO;
  }
  int failure = standardOutput().close();
  if (failure == 0) failure = stdioFailure;
  if (failure == 0) return status;
  const std::string sentence = lostOutputSentence(failure);
  if (!sentence.empty()) std::fputs(sentence.c_str(), stderr);
  return status == exitDone ? exitFailed : status;
}

std::string lostOutputSentence(int failure) {
  // A reader that has gone on purpose (`kartsync list | head -1`) needs no
  // word about it, as with any other program in a pipeline; the status still
  // tells a script that not everything arrived.
  if (failure == EPIPE) return {};
  return "kartsync: " +
         fillIn(tr("could not write to standard output: {1}."), {std::strerror(failure)}) + "\n";
}

}  // namespace vellastra
