#include "cli/transfer_meter.h"

#include <gtest/gtest.h>

#include "core/base/clock.h"

namespace vellastra {
namespace {

using Clock = TransferMeter::Clock;

Clock::time_point at(double seconds) { return Clock::time_point() + clockDuration(seconds); }

TEST(TransferMeterTest, RateAndTimeLeftOverTheLastSeconds) {
  struct Sample {
    double at;
    std::int64_t held;
  };
  struct Case {
    std::string title;
    std::vector<Sample> samples;
    std::optional<double> rate;
    std::optional<std::int64_t> leftOf10000;
  };
  const std::vector<Case> cases = {
      {"nothing yet", {}, {}, {}},
      {"one sample", {{0, 100}}, {}, {}},
      {"before the warm-up", {{0, 0}, {0.5, 500}}, {}, {}},
      {"steady", {{0, 0}, {1, 1000}, {2, 2000}}, 1000, 8},
      // Only the last five seconds count: a slow start is forgotten.
      {"slow start", {{0, 0}, {5, 100}, {10, 5100}}, 1000, 5},
      // 5500 bytes to go at 1500 B/s: 3.67 s, shown as 4.
      {"rounded up", {{0, 0}, {3, 4500}}, 1500, 4},
      {"stalled", {{0, 500}, {3, 500}}, 0, {}},
      // The logger started the file again: the measurement starts with it.
      {"back to zero", {{0, 0}, {2, 4000}, {3, 0}, {3.5, 400}}, {}, {}},
      {"past the total", {{0, 0}, {1, 12000}}, 12000, 0},
  };
  for (const auto& c : cases) {
    TransferMeter meter;
    for (const auto& s : c.samples) meter.add(s.held, at(s.at));
    EXPECT_EQ(meter.rate(), c.rate) << c.title;
    EXPECT_EQ(meter.secondsLeft(10000), c.leftOf10000) << c.title;
  }
}

TEST(TransferMeterTest, RestartForgetsTheLastFile) {
  TransferMeter meter;
  meter.add(0, at(0));
  meter.add(5000, at(2));
  ASSERT_TRUE(meter.rate());
  meter.restart();
  EXPECT_EQ(meter.rate(), std::nullopt);
  meter.add(9000, at(3));
  EXPECT_EQ(meter.rate(), std::nullopt);
}

}  // namespace
}  // namespace vellastra
