#include "core/base/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <system_error>

#include "core/base/text.h"

namespace vellastra {

namespace {

// Everything below is guarded by logLock().
struct LogState {
  int fileFd = -1;
  std::filesystem::path file;
  std::int64_t keepBytes = 0;
  std::int64_t fileBytes = 0;  // what the file holds, as far as this process knows
  std::function<void(std::string_view)> console;  // standard error when empty
  std::vector<LogCapture*> captures;
};

// Never destroyed, so that threads still logging while the process exits
// find them intact.
std::mutex& logLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

LogState& state() {
  static auto* s = new LogState;
  return *s;
}

void appendTwoDigits(std::string& out, int value) {
  out += static_cast<char>('0' + value / 10 % 10);
  out += static_cast<char>('0' + value % 10);
}

// "HH:mm:ss" of a local time, ASCII digits whatever the locale.
std::string timeOfDay(const std::tm& local) {
  std::string out;
  for (int part : {local.tm_hour, local.tm_min, local.tm_sec}) {
    if (!out.empty()) out += ':';
    appendTwoDigits(out, part);
  }
  return out;
}

// A failed write is ignored: the log never stops the program. The bytes
// written.
std::size_t writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

int openForAppending(const std::filesystem::path& file) {
  return ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

std::int64_t sizeOf(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 ? static_cast<std::int64_t>(status.st_size) : 0;
}

// The file moves aside to previousLogFile, replacing the one there, and a new
// one is started, so that the log never takes more than twice its limit
// however long the process runs. When it cannot move, the file starts afresh
// in place; when no new file can be made, lines go to standard error only.
void rotate(LogState& s) {
  std::error_code error;
  std::filesystem::rename(s.file, Log::previousLogFile(s.file), error);
  if (error) {
    if (::ftruncate(s.fileFd, 0) == 0) s.fileBytes = 0;
    return;
  }
  ::close(s.fileFd);
  s.fileFd = openForAppending(s.file);
  s.fileBytes = s.fileFd >= 0 ? sizeOf(s.fileFd) : 0;
}

// With the log lock held.
void appendToFile(LogState& s, const std::string& line) {
  const auto size = static_cast<std::int64_t>(line.size());
  if (s.fileBytes > 0 && s.fileBytes + size > s.keepBytes) rotate(s);
  if (s.fileFd < 0) return;
  s.fileBytes += static_cast<std::int64_t>(writeAll(s.fileFd, line));
}

void writeLine(std::string_view tag, std::string_view prefix, std::string_view message) {
  std::string body;
  body.reserve(tag.size() + prefix.size() + message.size() + 4);
  // Messages quote the logger and the page; their control characters could
  // end the line, or retitle or clear the terminal it is shown on.
  body.append("[").append(tag).append("] ").append(prefix).append(escapeControls(message));

  std::lock_guard guard(logLock());
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&now, &local);
  const std::string line = timeOfDay(local) + " " + body + "\n";
  LogState& s = state();
  if (s.console) {
    s.console(line);
  } else {
    writeAll(STDERR_FILENO, line);
  }
  // The file outlives the day and travels with problem reports: its lines
  // carry the date and the offset from UTC as well.
  if (s.fileFd >= 0) appendToFile(s, localTimestamp(local) + " " + body + "\n");
  for (LogCapture* capture : s.captures) capture->record(body);
}

// Drops the file when it has grown beyond keepBytes; a file of exactly
// keepBytes stays.
void trim(const std::filesystem::path& file, std::int64_t keepBytes) {
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  if (error) return;
  if (keepBytes < 0 || size > static_cast<std::uintmax_t>(keepBytes)) {
    std::filesystem::remove(file, error);
  }
}

}  // namespace

std::string localTimestamp(const std::tm& local) {
  std::string out = std::to_string(local.tm_year + 1900);
  out += '-';
  appendTwoDigits(out, local.tm_mon + 1);
  out += '-';
  appendTwoDigits(out, local.tm_mday);
  out += 'T';
  out += timeOfDay(local);
  const long offset = local.tm_gmtoff;
  const long minutes = (offset < 0 ? -offset : offset) / 60;
  out += offset < 0 ? '-' : '+';
  appendTwoDigits(out, static_cast<int>(minutes / 60));
  out += ':';
  appendTwoDigits(out, static_cast<int>(minutes % 60));
  return out;
}

namespace Log {

std::atomic<bool> verbose{false};

void debug(std::string_view tag, std::string_view message) {
  if (!verbose.load(std::memory_order_relaxed)) return;
  writeLine(tag, "", message);
}

void info(std::string_view tag, std::string_view message) { writeLine(tag, "", message); }

void warn(std::string_view tag, std::string_view message) { writeLine(tag, "WARNING: ", message); }

void logToFile(const std::filesystem::path& file, std::int64_t keepBytes) {
  std::error_code error;
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), error);
  trim(file, keepBytes);
  const int fd = openForAppending(file);
  if (fd < 0) return;
  std::lock_guard guard(logLock());
  LogState& s = state();
  if (s.fileFd >= 0) ::close(s.fileFd);
  s.fileFd = fd;
  s.file = file;
  s.keepBytes = keepBytes;
  s.fileBytes = sizeOf(fd);
}

std::filesystem::path previousLogFile(const std::filesystem::path& file) {
  std::filesystem::path previous = file;
  previous += ".1";
  return previous;
}

void writeConsoleWith(std::function<void(std::string_view line)> write) {
  std::lock_guard guard(logLock());
  state().console = std::move(write);
}

}  // namespace Log

LogCapture::LogCapture() {
  std::lock_guard guard(logLock());
  state().captures.push_back(this);
}

LogCapture::~LogCapture() {
  std::lock_guard guard(logLock());
  auto& captures = state().captures;
  captures.erase(std::remove(captures.begin(), captures.end(), this), captures.end());
}

void LogCapture::record(std::string line) { lines_.push_back(std::move(line)); }

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard guard(logLock());
  return lines_;
}

bool LogCapture::contains(std::string_view fragment) const { return count(fragment) > 0; }

std::size_t LogCapture::count(std::string_view fragment) const {
  std::lock_guard guard(logLock());
  return static_cast<std::size_t>(std::count_if(
      lines_.begin(), lines_.end(),
      [&](const std::string& line) { return line.find(fragment) != std::string::npos; }));
}

}  // namespace vellastra
