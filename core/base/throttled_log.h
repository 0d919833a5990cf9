#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/clock.h"

namespace vellastra {

// How often a ThrottledLog writes a line of each kind and key.
struct ThrottledLogSettings {
  double interval = 60.0;  // seconds; 0 writes every line
  std::size_t keys = 64;
  std::function<Clock::time_point()> now = Clock::now;
};

// Warnings that others can set off as often as they like (a page, a program
// on this computer), kept to one line per kind and key in each interval: the
// first is written and starts the interval, the rest are counted, and once the
// interval has passed the count follows as a line of its own, the first
// line's message with "…and 4,211 more like it in the last minute". At most
// `keys` keys are followed at a time; once they are taken, the new keys of a
// kind share one, so that many different keys cannot bring the flood back.
class ThrottledLog {
 public:
  using Settings = ThrottledLogSettings;
  static constexpr std::size_t keyBytes = 256;

  explicit ThrottledLog(std::string tag, Settings settings = {});
  ThrottledLog(const ThrottledLog&) = delete;
  ThrottledLog& operator=(const ThrottledLog&) = delete;

  // Log::warn(tag, message) unless a line of this kind and key was written in
  // the running interval; counted then. `kind` is the program's own word;
  // only the first keyBytes bytes of `key` count.
  void warn(std::string_view kind, std::string_view key, std::string_view message);
  // Writes the counts of the intervals that have passed. The seconds until
  // the next one passes, or nothing when no interval is running.
  std::optional<double> writePassed();

 private:
  struct Interval {
    Clock::time_point ends;
    std::string message;
    std::int64_t heldBack = 0;
  };

  // With lock_ held.
  std::optional<double> writePassed(Clock::time_point now);
  std::string summary(const Interval& interval) const;

  const std::string tag_;
  const Settings settings_;
  std::mutex lock_;  // taken before the log's own lock, never after it
  std::map<std::string, Interval> intervals_;
};

}  // namespace vellastra
