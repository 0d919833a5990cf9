#pragma once

#include <chrono>
#include <climits>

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
// any wait, and a time point this far from now still fits the clock. Every
// wait, pause and deadline is held at it through the helpers below.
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

// now + seconds, with NaN and negative waits giving now and huge ones a far
// but representable point.
inline Clock::time_point deadlineAfter(double seconds, Clock::time_point now = Clock::now()) {
  return seconds > 0 ? now + clockDuration(seconds) : now;
}

// A wait in seconds as a poll() argument in milliseconds (fraction truncated):
// NaN and negative waits give 0, infinite or huge ones the largest int.
inline int pollMilliseconds(double seconds) {
  if (!(seconds > 0)) return 0;  // also NaN
  const double ms = seconds * 1000;
  return ms >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
}

// Negative once the deadline has passed.
inline double secondsUntil(Clock::time_point deadline, Clock::time_point now = Clock::now()) {
  return std::chrono::duration<double>(deadline - now).count();
}

}  // namespace vellastra
