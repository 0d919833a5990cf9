/*
 * Checks the pacer against times worked out by hand, using fixed time points in place of a running
 * clock.
 */
#include "sim/link_pacer.h"

#include <gtest/gtest.h>

namespace vellastra::sim {
namespace {

using Clock = LinkPacer::Clock;
using std::chrono::milliseconds;

// 1000 bytes a second: one byte takes a millisecond.
TEST(LinkPacerTest, RepliesLeaveWhenTheLinkHasCarriedThem) {
  struct Step {
    const char* what;
    int readyAtMs;
    std::size_t bytes;
    int leavesAtMs;
  };
  // The steps share one pacer, so their order matters. At 118 the link had been free since 115,
  // within the burst, so 10 bytes end at 125. At 150 it had been free since 135, so carrying
  // counts from 145 and ends at 155.
  const Step steps[] = {
      {"the first reply takes its own time, less the burst", 100, 10, 105},
      {"a peer that asks at once waits for the link", 105, 10, 115},
      {"a peer that asks 3 ms late loses nothing", 118, 10, 125},
      {"nor one that asks 5 ms late", 130, 10, 135},
      {"idle time beyond 5 ms is lost", 150, 10, 155},
      {"an empty reply leaves when the link is free", 150, 0, 155},
  };
  LinkPacer pacer(1000);
  const Clock::time_point zero;
  for (const Step& step : steps) {
    EXPECT_EQ(pacer.replyAt(step.bytes, zero + milliseconds(step.readyAtMs)),
              zero + milliseconds(step.leavesAtMs))
        << step.what;
  }
}

TEST(LinkPacerTest, WithoutARateEveryReplyLeavesAtOnce) {
  LinkPacer pacer(0);
  const Clock::time_point now = Clock::time_point() + milliseconds(7);
  EXPECT_EQ(pacer.replyAt(1 << 20, now), now);
  // The same instant again: without a rate, a second reply does not queue behind the first.
  EXPECT_EQ(pacer.replyAt(1 << 20, now), now);
}

}  // namespace
}  // namespace vellastra::sim
