#pragma once

// For tests: a folder that fills up, without root or a file system of its
// own. While a FileSizeLimit lives, this process cannot make a file longer
// than the limit: the write or reservation fails with EFBIG, as on a full
// disk it fails with ENOSPC. The signal that would end the process is
// ignored meanwhile. The limit is the process's, so only one test at a time.

#include <signal.h>
#include <sys/resource.h>

#include <stdexcept>

namespace vellastra::testing {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    if (::getrlimit(RLIMIT_FSIZE, &before_) != 0) throw std::runtime_error("getrlimit");
    previousSignal_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = before_;
    limited.rlim_cur = bytes;
    if (::setrlimit(RLIMIT_FSIZE, &limited) != 0) throw std::runtime_error("setrlimit");
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &before_);
    ::signal(SIGXFSZ, previousSignal_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit before_{};
  sighandler_t previousSignal_ = SIG_DFL;
};

}  // namespace vellastra::testing
