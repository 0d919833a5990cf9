/*
 * Builds a complete timestamped line in memory and hands it to stderr in one write under a lock.
 */
#include "sim/sim_log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

namespace vellastra::sim {

namespace {

// One lock for the whole process, so lines from different SimLog objects do not mix either.
std::mutex& lineLock() {
  static std::mutex lock;
  return lock;
}

std::string timeOfDay() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // The part below a second: 1234567 ms since the epoch leaves 567.
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(millis));
  return text;
}

}  // namespace

SimLog::SimLog(bool quiet) : quiet_(quiet) {}

void SimLog::line(std::string_view message) const {
  if (quiet_) return;
  std::string text = timeOfDay() + " [sim] ";
  text += message;
  text += '\n';
  std::lock_guard guard(lineLock());
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace vellastra::sim
