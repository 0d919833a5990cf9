/*
 * Checks when the one-time save starts and how its result is worded. The first test feeds phases
 * in by hand and counts the calls to the callback; the second compares the report lines of
 * hand-built results.
 */
#include "app/one_time_save.h"

#include <gtest/gtest.h>

namespace vellastra {
namespace {

TEST(OneTimeSaveTest, SavesOnlyAtTheFirstFoundState) {
  std::vector<std::filesystem::path> started;
  // The callback just records the folder, so no save runs.
  OneTimeSave save("/tmp/sessions",
                   [&](const std::filesystem::path& folder) { started.push_back(folder); });
  LinkState state;
  // A default state is in the starting phase, which must not start a save.
  save.consider(state);
  state.phase = LinkPhase::waiting();
  save.consider(state);
  state.phase = LinkPhase::downloading({"a_0001.xrz", 1, 2});
  save.consider(state);
  EXPECT_TRUE(started.empty());

  state.phase = LinkPhase::found("127.0.0.1");
  save.consider(state);
  // Asserted, because the next line reads the first element.
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0], "/tmp/sessions");

  // Lost and found again.
  state.phase = LinkPhase::waiting();
  save.consider(state);
  state.phase = LinkPhase::found("127.0.0.1");
  save.consider(state);
  EXPECT_EQ(started.size(), 1u);
}

TEST(OneTimeSaveTest, ReportLines) {
  SaveResult saved{SaveResult::Case::saved, "/f", {"/f/a_0001.xrz", "/f/a_0002.xrz"}, 1, {}, {}};
  SaveResult failed{SaveResult::Case::failed, "/f", {"/f/a_0001.xrz"}, 0, "It broke.", {}};
  SaveResult busy{SaveResult::Case::busy, {}, {}, 0, {}, {}};
  BridgeSnapshot::Outcome note{"Saved 2 new sessions to Downloads > MyChron.", false, {}};

  EXPECT_EQ(saveReportLines(saved, note),
            (std::vector<std::string>{"save: saved 2, skipped 1",
                                      "note: Saved 2 new sessions to Downloads > MyChron."}));
  // The one file listed before the failure gives "after 1", and the absent outcome leaves "note: "
  // with its trailing space.
  EXPECT_EQ(saveReportLines(failed, std::nullopt),
            (std::vector<std::string>{"save: failed after 1: It broke.", "note: "}));
  EXPECT_EQ(saveReportLines(busy, std::nullopt),
            (std::vector<std::string>{"save: busy", "note: "}));
}

}  // namespace
}  // namespace vellastra
