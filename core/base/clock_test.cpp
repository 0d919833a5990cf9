/*
 * Checks that NaN, negative and huge waits become values that poll() and the clock can hold.
 */
#include "core/base/clock.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <utility>

namespace vellastra {
namespace {

using namespace std::chrono_literals;

TEST(PollMilliseconds, ClampsEveryWait) {
  // 0.0015 s is 1.5 ms, cut to 1; 1e12 s would be 1e15 ms, more than an int holds.
  const std::pair<double, int> cases[] = {
      {0.2, 200}, {0.0015, 1},         {0, 0},         {-3, 0},
      {NAN, 0},   {INFINITY, INT_MAX}, {-INFINITY, 0}, {1e12, INT_MAX},
  };
  for (const auto& [seconds, ms] : cases) EXPECT_EQ(pollMilliseconds(seconds), ms) << seconds;
}

TEST(DeadlineAfter, ClampsEveryWait) {
  const auto now = Clock::now();
  EXPECT_EQ(deadlineAfter(NAN, now), now);
  EXPECT_EQ(deadlineAfter(-1, now), now);
  EXPECT_EQ(deadlineAfter(2.5, now), now + 2500ms);
  // Held at 1e9 s, nearly 32 years, so well past these ten.
  EXPECT_GT(deadlineAfter(INFINITY, now), now + 24h * 365 * 10);
  EXPECT_GT(deadlineAfter(1e300, now), now + 24h * 365 * 10);
}

}  // namespace
}  // namespace vellastra
