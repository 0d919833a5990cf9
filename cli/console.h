#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace vellastra {

// kartsync's output: whole lines on standard output, errors on standard error
// and, on a terminal, one status line under them that is redrawn in place.
// While it exists on a terminal it also writes the log's lines, clearing the
// status line before each and drawing it again after, so that neither breaks
// the other. Any thread may use it. Lines quote the logger, so their control
// characters are written as escapes: none of them moves the cursor or drives
// the terminal.
//
// Lock order: the log's lock, then this console's; nothing here logs.
class Console {
 public:
  using Writer = std::function<void(std::string_view text)>;

  // `terminal`: whether standard output is one. `columns`: its width, 0 when
  // unknown; a longer status line is cut to fit.
  Console(bool terminal, std::size_t columns, Writer out, Writer err);
  // Standard output and standard error of this process.
  static Console forThisProcess();
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  bool terminal() const { return terminal_; }

  // A line of its own on standard output.
  void line(std::string_view text);
  // A line of its own on standard error.
  void error(std::string_view text);
  // Replaces the status line; nothing when standard output is no terminal.
  void status(std::string_view text);
  void clearStatus();

 private:
  void logLine(std::string_view line);
  void hideStatus();  // under lock_
  void drawStatus();  // under lock_

  const bool terminal_;
  const std::size_t columns_;
  Writer out_;
  Writer err_;
  std::mutex lock_;
  std::string status_;  // shown when not empty
};

}  // namespace vellastra
