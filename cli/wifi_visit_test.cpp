/*
 * Runs `waitForLogger` on a simulated clock that only the pauses move, so thirty seconds of
 * waiting take no real time.
 */
#include "cli/wifi_visit.h"

#include <gtest/gtest.h>

namespace vellastra {
namespace {

// The wait for the logger after a join, on a clock of the test's own.
TEST(WaitForLogger, LooksUntilTheLoggerAnswersTheLimitPassesOrAStop) {
  struct Case {
    std::string name;
    int answersAtLook;  // 0: never
    bool stops;
    bool answered;
    int looks;
  };
  // The limit is checked after each look, so looks at 0, 1, ... 30 s make 31, the last one at the
  // limit itself. A stop is noticed in the first pause, after one look.
  const Case cases[] = {
      {"answers at once", 1, false, true, 1},
      {"answers at the third look", 3, false, true, 3},
      {"never answers: 30 s of looks a second apart", 0, false, false, 31},
      {"stopped while waiting", 0, true, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double now = 0;
    int looks = 0;
    const bool answered = waitForLogger([&] { return ++looks == c.answersAtLook; },
                                        [&](double seconds) {
                                          now += seconds;
                                          return !c.stops;
                                        },
                                        [&] { return now; }, 30.0, 1.0);
    EXPECT_EQ(answered, c.answered);
    EXPECT_EQ(looks, c.looks);
  }
}

}  // namespace
}  // namespace vellastra
