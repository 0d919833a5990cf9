#include "core/sessions/session_saver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vellastra {
namespace {

namespace fs = std::filesystem;

TEST(SavedTextTest, SaysWhatWasSavedAndWhere) {
  EXPECT_EQ(savedText(1, 0), "Saved 1 new session to Downloads > MyChron.");
  EXPECT_EQ(savedText(1, 4), "Saved 1 new session to Downloads > MyChron.");
  EXPECT_EQ(savedText(3, 2), "Saved 3 new sessions to Downloads > MyChron.");
  EXPECT_EQ(savedText(0, 2), "Nothing new: every session is already in Downloads > MyChron.");
  EXPECT_EQ(savedText(0, 0), "The MyChron has no sessions.");
  EXPECT_EQ(savedText(3, 0, "/media/kart"), "Saved 3 new sessions to /media/kart.");
}

TEST(SaveSummaryTest, SaysWhatTheRunDid) {
  const fs::path folder = "/home/kart/MyChron";
  struct Case {
    std::size_t saved;
    std::int64_t alreadyThere;
    std::size_t passedOver;
    std::string text;
  };
  const std::vector<Case> cases = {
      {0, 0, 0, "The MyChron has no sessions."},
      {0, 4, 0, "Nothing new: every session is already in /home/kart/MyChron."},
      {1, 4, 0, "Saved 1 new session to /home/kart/MyChron."},
      {0, 4, 2, "Nothing saved. 2 sessions could not be saved."},
  };
  for (const auto& c : cases) {
    SaveTally tally;
    tally.saved.assign(c.saved, folder / "a.xrz");
    tally.alreadyThere = c.alreadyThere;
    tally.passedOver.assign(c.passedOver, PassedOver{"b.xrz", "why"});
    EXPECT_EQ(saveSummary(tally, folder), c.text);
  }
}

}  // namespace
}  // namespace vellastra
