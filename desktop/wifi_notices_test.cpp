/*
 * Compares whole notices, built from hand-made events and save results, with the expected title,
 * body and paths. No Wi-Fi or logger is involved, and the expected wording is English.
 */
#include "desktop/wifi_notices.h"

#include <gtest/gtest.h>

namespace vellastra {
namespace {

TEST(WifiNotices, OneForEachEventTheUserIsToldOf) {
  using Kind = WifiEvent::Kind;
  struct Case {
    WifiEvent event;
    std::optional<Notice> notice;
  };
  // The back row shows the full stop leaving the title, while joinFailed and notBack keep their
  // text whole as the body.
  const Case cases[] = {
      {{Kind::joined, "AiM-MYC5-4711", ""}, std::nullopt},
      {{Kind::joinFailed, "AiM-MYC5-4711", "Could not join AiM-MYC5-4711: the password was wrong."},
       Notice{"Could not join AiM-MYC5-4711",
              "Could not join AiM-MYC5-4711: the password was wrong.",
              {}}},
      {{Kind::back, "AiM-MYC5-4711", "Back on Home Wi-Fi."},
       Notice{"Back on Home Wi-Fi", "Vellastra left AiM-MYC5-4711.", {}}},
      {{Kind::notBack, "AiM-MYC5-4711", "Could not go back to Home Wi-Fi: it timed out."},
       Notice{"Could not go back from AiM-MYC5-4711",
              "Could not go back to Home Wi-Fi: it timed out.",
              {}}},
  };
  for (const Case& c : cases) EXPECT_EQ(noticeOf(c.event), c.notice) << c.event.text.english();
}

TEST(WifiNotices, ASaveOnSightSaysWhatItSavedAndOffersTheFiles) {
  SaveResult saved;
  saved.kind = SaveResult::Case::saved;
  saved.folder = "/home/racer/karting";
  saved.files = {"/home/racer/karting/a_0001.xrz", "/home/racer/karting/a_0002.xrz",
                 "/home/racer/karting/a_0003.xrz"};
  // The parentheses around Notice keep the commas inside its braces from splitting the macro's
  // arguments.
  EXPECT_EQ(noticeOf(saved),
            (Notice{"Saved 3 new sessions to /home/racer/karting", "", saved.files}));

  // Kind and folder stay as in saved; with no files and 3 skipped the title changes and the folder
  // takes the place of the files.
  SaveResult nothing = saved;
  nothing.files.clear();
  nothing.skipped = 3;
  EXPECT_EQ(noticeOf(nothing),
            (Notice{"Nothing new: every session is already in /home/racer/karting",
                    "",
                    {"/home/racer/karting"}}));

  // A failed result returns before any summary is made, so its message becomes the body as it is,
  // full stop included.
  SaveResult failed;
  failed.kind = SaveResult::Case::failed;
  failed.folder = saved.folder;
  failed.message = "The MyChron stopped answering.";
  EXPECT_EQ(noticeOf(failed),
            (Notice{"Could not save the new sessions", "The MyChron stopped answering.", {}}));
}

}  // namespace
}  // namespace vellastra
