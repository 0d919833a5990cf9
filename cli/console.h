#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace vellastra {

// How much a Console says besides results and errors.
struct ConsoleVoice {
  bool quiet = false;  // no notes, no status line and no reports of success
  bool log = true;     // the log's lines; without, they are dropped
};

// kartsync's output: results as whole lines on standard output; notes
// (progress, warnings, what a watch sees) and errors on standard error and,
// on a terminal, one status line there that is redrawn in place. While it
// exists it also takes the log's lines: it drops them when its voice has no
// log, and otherwise, on a terminal, clears the status line before each and
// draws it again after, so that neither breaks the other. Any thread may use
// it. Lines quote the logger, so their control characters are written as
// escapes: none of them moves the cursor or drives the terminal.
//
// Lock order: the log's lock, then this console's; nothing here logs.
class Console {
 public:
  using Writer = std::function<void(std::string_view text)>;

  // `terminal`: whether standard error is one. `columns`: its width, 0 when
  // unknown; a longer status line is cut to fit.
  Console(bool terminal, std::size_t columns, Writer out, Writer err, ConsoleVoice voice = {});
  // Standard output (through standardOutput(), which keeps its failures for
  // the exit status) and standard error of this process; a terminal whose
  // TERM is "dumb" (or not set) counts as none, since it cannot clear a line.
  static Console forThisProcess(ConsoleVoice voice = {});
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  bool terminal() const { return terminal_; }
  bool quiet() const { return voice_.quiet; }

  // A line of its own on standard output.
  void line(std::string_view text);
  // A line of its own on standard output that tells of something done (a
  // session saved), unless quiet: a quiet run that goes well says nothing,
  // as a cron job wants.
  void report(std::string_view text);
  // A line of its own on standard error, even when quiet.
  void error(std::string_view text);
  // A line of its own on standard error, unless quiet.
  void note(std::string_view text);
  // Replaces the status line; nothing when standard error is no terminal or
  // the console is quiet.
  void status(std::string_view text);
  void clearStatus();

 private:
  void logLine(std::string_view line);
  void hideStatus();  // under lock_
  void drawStatus();  // under lock_

  const bool terminal_;
  const std::size_t columns_;
  const ConsoleVoice voice_;
  Writer out_;
  Writer err_;
  std::mutex lock_;
  std::string status_;  // shown when not empty
};

}  // namespace vellastra
