/*
 * Checks that flags set before a wait count, that two pokes make one wake, and that an end
 * outlasts a later poke.
 */
#include "core/gate/state_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace vellastra {
namespace {

using namespace std::chrono_literals;

TEST(StateWatchTest, PokesBeforeAWaitCountAndManyMakeOne) {
  StateWatch watch;
  watch.poke();
  watch.poke();
  EXPECT_EQ(watch.waitUntil(Clock::now() + 10s), StateWatch::Woken::poked);
  // The first wait cleared the flag both pokes had set, so this one runs out.
  EXPECT_EQ(watch.waitUntil(Clock::now() + 20ms), StateWatch::Woken::timedOut);
}

TEST(StateWatchTest, AnEndEndsTheWaitUnderWayAndEveryLaterOne) {
  StateWatch watch;
  std::thread ender([&] {
    std::this_thread::sleep_for(20ms);
    watch.end();
  });
  EXPECT_EQ(watch.waitUntil(Clock::now() + 60s), StateWatch::Woken::ended);
  ender.join();
  watch.poke();
  EXPECT_EQ(watch.waitUntil(Clock::now() + 60s), StateWatch::Woken::ended);
}

}  // namespace
}  // namespace vellastra
