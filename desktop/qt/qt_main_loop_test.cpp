/*
 * Checks that closures posted from several threads run on the main thread, and that a timer stops
 * with its handle.
 */
#include "desktop/qt/qt_main_loop.h"

#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include "desktop/qt/qt_testing.h"

namespace vellastra {
namespace {

class QtMainLoopTest : public ::testing::Test {
 protected:
  int argc_ = 1;
  char name_[16] = "qt-main-loop";
  char* argv_[2] = {name_, nullptr};
  QCoreApplication application_{argc_, argv_};
};

TEST_F(QtMainLoopTest, RunsWhatEveryThreadPostsOnTheMainThreadInOrder) {
  QtMainLoop loop;
  const auto mainThread = std::this_thread::get_id();
  constexpr int threads = 4, posts = 200;
  // Needs no lock: the posting threads only queue closures, and these fill the lists on the main
  // thread.
  std::vector<std::vector<int>> ran(threads);
  bool elsewhere = false;
  std::vector<std::thread> posters;
  for (int t = 0; t < threads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < posts; ++i) {
        loop.post([&, t, i] {
          elsewhere |= std::this_thread::get_id() != mainThread;
          ran[t].push_back(i);
        });
      }
    });
  }
  for (auto& poster : posters) poster.join();
  ASSERT_TRUE(spinUntil([&] {
    std::size_t total = 0;
    for (const auto& each : ran) total += each.size();
    // All 4 * 200 = 800 closures must have run before order is judged.
    return total == threads * posts;
  }));
  EXPECT_FALSE(elsewhere);
  // Order is promised within one poster; closures of different threads may interleave.
  for (const auto& each : ran) EXPECT_TRUE(std::is_sorted(each.begin(), each.end()));
}

TEST_F(QtMainLoopTest, TimerTicksUntilItsHandleGoes) {
  QtMainLoop loop;
  int ticks = 0;
  auto timer = loop.repeat(0.01, [&] { ++ticks; });
  ASSERT_TRUE(spinUntil([&] { return ticks >= 3; }));
  timer.reset();
  const int stopped = ticks;
  // 100 ms is about ten periods of 10 ms, enough for a timer still running to show itself.
  spinUntil([] { return false; }, 100);
  EXPECT_EQ(ticks, stopped);
}

}  // namespace
}  // namespace vellastra
