/*
 * Checks that snapshot equality takes in the time of the last note, which is how
 * LoggerGate::changeState sees a repeated text as a change.
 */
#include "core/gate/bridge_snapshot.h"

#include <gtest/gtest.h>

#include <chrono>

namespace vellastra {
namespace {

TEST(BridgeSnapshotTest, OutcomesDifferByTheirTime) {
  const auto at = std::chrono::system_clock::now();
  const BridgeSnapshot::Outcome first{"Sent a_0001.xrz.", false, at};
  const BridgeSnapshot::Outcome second{"Sent a_0001.xrz.", false,
                                       at + std::chrono::milliseconds(1)};
  // The same text one millisecond later is already another outcome.
  EXPECT_EQ(first, first);
  EXPECT_NE(first, second);
  BridgeSnapshot a, b;
  a.last = first;
  b.last = second;
  EXPECT_NE(a, b);
  EXPECT_EQ(BridgeSnapshot{}, BridgeSnapshot{});
}

}  // namespace
}  // namespace vellastra
