/*
 * Checks with two tables how a sighting derives `found` and which word each keepalive state is
 * written as.
 */
#include "core/gate/device_sighting.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <utility>

namespace vellastra {
namespace {

struct FoundCase {
  KeepaliveState keepalive;
  std::optional<bool> greeted;
  bool found;
};

TEST(DeviceSightingTest, FoundFollowsTheKeepaliveWordAndTheGreeting) {
  // Either sign is enough: inUse stays found even with a failed greeting, while silent and
  // notChecked need a greeting of true.
  const FoundCase cases[] = {
      {KeepaliveState::answering, std::nullopt, true},
      {KeepaliveState::inUse, std::nullopt, true},
      {KeepaliveState::inUse, false, true},
      {KeepaliveState::silent, std::nullopt, false},
      {KeepaliveState::silent, true, true},
      {KeepaliveState::silent, false, false},
      {KeepaliveState::notChecked, std::nullopt, false},
      {KeepaliveState::notChecked, true, true},
  };
  for (const FoundCase& c : cases) {
    // The address, the absent MAC and the network flag stay fixed, as `found` does not depend on
    // them.
    const DeviceSighting sighting("10.0.0.1", std::nullopt, false, c.keepalive, c.greeted);
    // A failed EXPECT lets the loop go on, so the message must name the row, with an absent
    // greeting told apart from false.
    EXPECT_EQ(sighting.found(), c.found)
        << keepaliveText(c.keepalive) << " greeted "
        << (c.greeted ? (*c.greeted ? "true" : "false") : "absent");
  }
}

TEST(DeviceSightingTest, KeepaliveStatesAsTheJsonWritesThem) {
  const std::pair<KeepaliveState, std::string_view> cases[] = {
      {KeepaliveState::answering, "answering"},
      {KeepaliveState::silent, "silent"},
      {KeepaliveState::notChecked, "not-checked"},
      {KeepaliveState::inUse, "in-use"},
  };
  for (const auto& [state, text] : cases) EXPECT_EQ(keepaliveText(state), text);
}

}  // namespace
}  // namespace vellastra
