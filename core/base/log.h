#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vellastra {

// The process-wide log: "HH:mm:ss [tag] message" lines on standard error and,
// once logToFile was called, in a file as well, where each line begins with
// the local date and time and its offset from UTC instead
// ("2026-12-21T09:14:03+01:00 [tag] message"). Each line is written whole.
namespace Log {
extern std::atomic<bool> verbose;
void debug(std::string_view tag, std::string_view message);  // only when verbose
void info(std::string_view tag, std::string_view message);
void warn(std::string_view tag, std::string_view message);  // "WARNING: " + message
// Also appends lines to `file` from now on; a file larger than keepBytes is
// started afresh. While the process runs, a line that would take the file
// beyond keepBytes first moves it to previousLogFile(file), replacing the one
// there, and starts a new one. Never fails: without a file, lines go to
// standard error only.
void logToFile(const std::filesystem::path& file, std::int64_t keepBytes);
// "Vellastra.log.1" beside "Vellastra.log": the lines before the last
// rotation.
std::filesystem::path previousLogFile(const std::filesystem::path& file);
// Hands the lines meant for standard error to `write` instead, each whole and
// with its line feed, under the log's lock: a front end that keeps a status
// line on the terminal clears it around them. `write` must not log. An empty
// function gives standard error back.
void writeConsoleWith(std::function<void(std::string_view line)> write);
}  // namespace Log

// A broken-down local time (with its tm_gmtoff) in ISO 8601 with the offset,
// "2026-12-21T09:14:03+01:00"; ASCII digits whatever the locale.
std::string localTimestamp(const std::tm& local);

// Test aid: while alive, records every line written, without the time prefix
// and the line feed (e.g. "[device] WARNING: something"). Lines still go to
// standard error.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const;
  bool contains(std::string_view fragment) const;
  std::size_t count(std::string_view fragment) const;

  // Called by the log under its lock.
  void record(std::string line);

 private:
  std::vector<std::string> lines_;
};

}  // namespace vellastra
