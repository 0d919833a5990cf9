/*
 * Feeds the meter made-up transfers at made-up times, so ten seconds of warm-up pass without
 * waiting.
 */
#include "core/gate/rate_meter.h"

#include <gtest/gtest.h>

#include "core/base/clock.h"

namespace vellastra {
namespace {

using Clock = RateMeter::Clock;

Clock::time_point at(double seconds) { return Clock::time_point() + clockDuration(seconds); }

TransferProgress file(std::string name, std::int64_t received, std::int64_t total) {
  return {std::move(name), received, total};
}

TEST(RateMeterTest, EstimatesOnlyAfterTheWarmUp) {
  RateMeter meter;
  EXPECT_EQ(meter.update(file("a.xrz", 0, 3000000), at(100)), std::nullopt);
  // Measured from the first sight at 100, this is 9.9 seconds, just short of the default warm-up
  // of 10; the next call reaches it exactly and counts.
  EXPECT_EQ(meter.update(file("a.xrz", 990000, 3000000), at(109.9)), std::nullopt);
  // 1,000,000 bytes in 10 s, 2,000,000 missing.
  EXPECT_EQ(meter.update(file("a.xrz", 1000000, 3000000), at(110)), 20);
  EXPECT_EQ(meter.rate(), 100000.0);
  EXPECT_EQ(meter.update(std::nullopt, at(111)), std::nullopt);
  EXPECT_EQ(meter.rate(), std::nullopt);
}

TEST(RateMeterTest, NoEstimateWithoutProgress) {
  RateMeter meter;
  meter.update(file("a.xrz", 500, 3000), at(0));
  // Thirty seconds have passed, but no byte was gained, so there is no rate to divide by.
  EXPECT_EQ(meter.update(file("a.xrz", 500, 3000), at(30)), std::nullopt);
}

TEST(RateMeterTest, MoreThanAnnouncedGivesANegativeEstimate) {
  RateMeter meter;
  meter.update(file("a.xrz", 0, 1000), at(0));
  // 2000 bytes in 10 seconds make 200 per second; (1000 - 2000) / 200 = -5.
  EXPECT_EQ(meter.update(file("a.xrz", 2000, 1000), at(10)), -5);
}

TEST(RateMeterTest, RestartsOnAnotherFileAFallAndAnEnd) {
  struct Step {
    std::optional<TransferProgress> transfer;
    double at;
    std::optional<std::int64_t> expected;
  };
  // An empty expected value means no estimate. In the first case b.xrz gains 500 bytes in the 10
  // seconds since its own start, 50 per second, so its missing 500 take 10 seconds; measured from
  // the start of a.xrz the answer would be 6.
  const std::vector<std::vector<Step>> cases = {
      // Another file starts its own measurement.
      {{file("a.xrz", 0, 2000), 0, {}},
       {file("b.xrz", 1000, 2000), 10, {}},
       {file("b.xrz", 1500, 2000), 20, 10}},
      // A restarted file (fewer bytes than at the start) starts again.
      {{file("a.xrz", 1000, 4000), 0, {}},
       {file("a.xrz", 0, 4000), 10, {}},
       {file("a.xrz", 1000, 4000), 20, 30}},
      // No transfer, or one of unknown size, clears the measurement.
      {{file("a.xrz", 0, 2000), 0, {}},
       {std::nullopt, 5, {}},
       {file("a.xrz", 1000, 2000), 10, {}},
       {file("a.xrz", 1500, 2000), 20, 10}},
      {{file("a.xrz", 0, 2000), 0, {}},
       {file("a.xrz", 500, 0), 5, {}},
       {file("a.xrz", 1000, 2000), 10, {}},
       {file("a.xrz", 1500, 2000), 20, 10}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // A new meter for each case, so no start point carries over.
    RateMeter meter;
    for (const auto& step : cases[i]) {
      EXPECT_EQ(meter.update(step.transfer, at(step.at)), step.expected)
          << "case " << i << " at " << step.at;
    }
  }
}

}  // namespace
}  // namespace vellastra
