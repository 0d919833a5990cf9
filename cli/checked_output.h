#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace vellastra {

// A descriptor that results are written to, for a script to read from a file
// or a pipe. Output that did not arrive whole must not pass for output that
// did: every write is checked, the first failure is kept for the exit status,
// and nothing more is written after it, as a file with a gap in it would be
// worse than one cut short. Any thread may use it.
class CheckedOutput {
 public:
  explicit CheckedOutput(int fd);
  CheckedOutput(const CheckedOutput&) = delete;
  CheckedOutput& operator=(const CheckedOutput&) = delete;

  // Writes all of `text`, waiting while a descriptor that does not block is
  // full; false once a write has failed.
  bool write(std::string_view text);
  // Closes the descriptor, since some file systems tell of a failed write
  // only then. The error number of the first failure; 0 when everything
  // written arrived.
  int close();
  int failure() const;

 private:
  bool writeSome(std::string_view& text);  // under lock_

  mutable std::mutex lock_;
  int fd_;
  int failure_ = 0;
};

// kartsync's standard output. Everything kartsync writes there goes through it.
CheckedOutput& standardOutput();

// Closes standard output at the end of a run and gives the exit status: `status`
// when everything written there arrived; else, with a sentence on standard
// error, a failure (an earlier failure's own status stands).
int finishStandardOutput(int status);

// The sentence on standard error for output lost with error number `failure`;
// empty for a pipe whose reader has gone.
std::string lostOutputSentence(int failure);

}  // namespace vellastra
