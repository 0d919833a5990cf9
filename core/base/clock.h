#pragma once

#include <chrono>

namespace vellastra {

// Deadlines, waits and ages run on the monotonic clock, so that a change of
// the wall clock never stretches or cuts one.
using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start, Clock::time_point now = Clock::now()) {
  return std::chrono::duration<double>(now - start).count();
}

inline double millisecondsSince(Clock::time_point start, Clock::time_point now = Clock::now()) {
  return std::chrono::duration<double, std::milli>(now - start).count();
}

// Spans beyond this many seconds either way are held at it: far longer than
// any wait, and a time point this far from now still fits the clock.
inline constexpr double longestClockSpan = 1e9;

// A span of `seconds` in the clock's own units; a span too long for the clock
// is held at longestClockSpan, and one that is not a number is none.
inline Clock::duration clockDuration(double seconds) {
  if (!(seconds == seconds)) return Clock::duration::zero();
  seconds = seconds < -longestClockSpan  ? -longestClockSpan
            : seconds > longestClockSpan ? longestClockSpan
                                         : seconds;
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Negative once the deadline has passed.
inline double secondsUntil(Clock::time_point deadline, Clock::time_point now = Clock::now()) {
  return std::chrono::duration<double>(deadline - now).count();
}

}  // namespace vellastra
