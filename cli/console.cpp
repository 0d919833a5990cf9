#include "cli/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "cli/checked_output.h"
#include "core/base/log.h"
#include "core/base/text.h"

namespace vellastra {
namespace {

constexpr std::string_view clearLine = "\r\033[K";
constexpr std::size_t longLine = 65536;

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere to tell of it: the program goes on
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Gives 0 when the width cannot be read, and status() then leaves its line uncut.
std::size_t terminalColumns(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

// A terminal that takes the escape sequence that clears a line: standard
// error is one, and TERM names one other than "dumb" (as Emacs's shell and
// some editors' consoles set it, which show the escape as text).
bool drawsInPlace() {
  if (::isatty(STDERR_FILENO) != 1) return false;
  const char* term = std::getenv("TERM");
  return term != nullptr && *term != '\0' && std::string_view(term) != "dumb";
}

}  // namespace

Console::Console(bool terminal, std::size_t columns, Writer out, Writer err, ConsoleVoice voice)
    : terminal_(terminal),
      columns_(columns),
      voice_(voice),
      out_(std::move(out)),
      err_(std::move(err)) {
  // A piped console that keeps the log installs nothing, so the log goes on writing its own way.
  if (!voice_.log) {
    Log::writeConsoleWith([](std::string_view) {});
  } else if (terminal_) {
    Log::writeConsoleWith([this](std::string_view line) { logLine(line); });
  }
}

Console Console::forThisProcess(ConsoleVoice voice) {
  const bool terminal = drawsInPlace();
  return Console(
      terminal, terminal ? terminalColumns(STDERR_FILENO) : 0,
      [](std::string_view text) { standardOutput().write(text); },
      [](std::string_view text) { writeAll(STDERR_FILENO, text); }, voice);
}

Console::~Console() {
  // Mirrors the constructor's condition and runs before lock_ is taken, which keeps the log's lock
  // ahead of this one.
  if (terminal_ || !voice_.log) Log::writeConsoleWith({});
  std::lock_guard guard(lock_);
  hideStatus();
}

void Console::line(std::string_view text) {
  std::lock_guard guard(lock_);
  hideStatus();
  status_.clear();
  // A long line (a list as JSON) with nothing to escape is not copied to add
  // its line break.
  if (text.size() > longLine && !hasControls(text)) {
    out_(text);
    out_("\n");
    return;
  }
  out_(escapeControls(text) + "\n");
}

void Console::report(std::string_view text) {
  if (!voice_.quiet) line(text);
}

void Console::error(std::string_view text) {
  std::lock_guard guard(lock_);
  hideStatus();
  status_.clear();
  err_(escapeControls(text) + "\n");
}

void Console::note(std::string_view text) {
  if (!voice_.quiet) error(text);
}

void Console::status(std::string_view text) {
  if (!terminal_ || voice_.quiet) return;
  std::lock_guard guard(lock_);
  // Escaping comes before the cut because it lengthens the text: one escape character becomes the
  // four characters \x1b.
  status_ = escapeControls(text);
  // The last column stays free: a line that fills the width wraps on some terminals.
  if (columns_ > 1 && status_.size() >= columns_) status_.resize(columns_ - 1);
  drawStatus();
}

void Console::clearStatus() {
  std::lock_guard guard(lock_);
  hideStatus();
  status_.clear();
}

void Console::logLine(std::string_view line) {
  std::lock_guard guard(lock_);
  hideStatus();
  err_(line);
  drawStatus();
}

void Console::hideStatus() {
  if (!status_.empty()) err_(clearLine);
}

void Console::drawStatus() {
  if (!status_.empty()) err_(std::string(clearLine) + status_);
}

}  // namespace vellastra
