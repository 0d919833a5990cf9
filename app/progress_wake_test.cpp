/*
 * Runs a table of timed steps through one ProgressWake with a clock set by hand, so each result
 * depends on the rows before it.
 */
#include "app/progress_wake.h"

#include <gtest/gtest.h>

#include "core/base/clock.h"

namespace vellastra {
namespace {

using Clock = ProgressWake::Clock;

TEST(ProgressWakeTest, WakesForAChangedPercentageOrSizeAtMostOncePerIntervalAndAtTheEnd) {
  struct Step {
    const char* what;
    double at;  // seconds
    std::int64_t received, total;
    bool wakes;
  };
  // At 0.21 the share is 3% but only 0.01 seconds have passed since the wake at 0.20; by 0.30 the
  // same 3% may wake.
  const Step steps[] = {
      {"the first step", 0.00, 10, 1000, true},
      {"the same percentage", 0.10, 19, 1000, false},
      {"the next percentage", 0.20, 20, 1000, true},
      {"another, too soon", 0.21, 30, 1000, false},
      {"the same as held back, in time", 0.30, 35, 1000, true},
      {"the size changes", 0.40, 35, 2000, true},
      {"the size changes again, too soon", 0.41, 35, 4000, false},
      {"the last step wakes even when too soon", 0.42, 4000, 4000, true},
      {"a size of 0 is 0 per cent", 1.00, 0, 0, true},
      {"bytes beyond the size are the end too", 1.01, 9, 8, true},
  };
  double at = 0;
  // The clock reads `at` by reference, so the loop moves time by assigning it.
  ProgressWake wake([&] { return Clock::time_point() + clockDuration(at); }, 0.1);
  for (const Step& step : steps) {
    at = step.at;
    EXPECT_EQ(wake.wants(step.received, step.total), step.wakes) << step.what;
  }
}

}  // namespace
}  // namespace vellastra
