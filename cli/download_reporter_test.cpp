/*
 * Checks the reporter's texts and when they are written, on a clock that the tests move by hand
 * and a ConsoleRecord that keeps what the console wrote. The reporter reads the fixture's now_
 * through clock(), so an advance between two progress calls decides whether a redraw is due. The
 * plain test compares lines, the terminal test single writes with their control sequences. The
 * wording is also checked without a reporter, through statusText and reconnectText.
 */
#include "cli/download_reporter.h"

#include <gtest/gtest.h>

#include "cli/cli_testing.h"
#include "cli/console_save_observer.h"
#include "core/base/clock.h"
#include "core/base/translation_testing.h"
#include "core/sessions/session_saver.h"

namespace vellastra::testing {
namespace {

using Clock = DownloadReporter::Clock;

// The views are filled by position: name, held, total, rate, seconds left, retry. 256000 bytes per
// second is 250 KB/s at 1024 bytes to the KB, and 1258292 of 4194304 is 30%. The view with a
// BackOff also has a rate and a time left, which must give way to the retry.
TEST(DownloadReporterTest, StatusText) {
  struct Case {
    DownloadView view;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{"a_0001.xrz", 0, 0, {}, {}, {}}, "a_0001.xrz  0 B"},
      {{"a_0001.xrz", 2048, 0, 1024.0, {}, {}}, "a_0001.xrz  2 KB  1 KB/s"},
      {{"a_0001.xrz", 1258292, 4194304, {}, {}, {}}, "a_0001.xrz  1.2 MB of 4.0 MB  30%"},
      {{"a_0001.xrz", 1258292, 4194304, 256000.0, 12, {}},
       "a_0001.xrz  1.2 MB of 4.0 MB  30%  250 KB/s  0:12 left"},
      {{"a_0001.xrz", 1258292, 4194304, 2000.0, 1468, {}},
       "a_0001.xrz  1.2 MB of 4.0 MB  30%  2 KB/s  24:28 left"},
      {{"a_0001.xrz", 1258292, 4194304, 256000.0, 12, BackOff{2.0, 3, 8}},
       "a_0001.xrz  1.2 MB of 4.0 MB  30%  reconnecting, attempt 3 of 8, in 2 s"},
      // More than announced: never past 100%.
      {{"a_0001.xrz", 1000, 900, {}, {}, {}}, "a_0001.xrz  1000 B of 900 B  100%"},
  };
  for (const auto& c : cases) EXPECT_EQ(statusText(c.view), c.text);
  // Whole seconds without a tenth, others with one.
  EXPECT_EQ(reconnectText({0.5, 2, 8}), "reconnecting, attempt 2 of 8, in 0.5 s");
  EXPECT_EQ(reconnectText({1.5, 2, 2}), "reconnecting, attempt 2 of 2, in 1.5 s");
  EXPECT_EQ(reconnectText({7.0, 8, 8}), "reconnecting, attempt 8 of 8, in 7 s");
}

class ReporterTest : public ::testing::Test {
 protected:
  Clock::time_point now_;
  void advance(double seconds) { now_ += clockDuration(seconds); }
  // The function reaches now_ through this, so the fixture must outlive the reporter that holds
  // it.
  std::function<Clock::time_point()> clock() {
    return [this] { return now_; };
  }
  SessionInfo session(std::optional<std::int64_t> bytes) {
    SessionInfo info{"a_0001.xrz"};
    info.bytes = bytes;
    return info;
  }
  ConsoleRecord record_;
};

TEST_F(ReporterTest, PlainNotesAtTheStartEachQuarterAndEachRetry) {
  Console console(false, 0, record_.out(), record_.err());
  DownloadReporter reporter(console, clock());
  // Reading the list: each retry, as during a download.
  reporter.reconnecting({1.0, 2, 8});
  reporter.reconnecting({2.0, 3, 8});
  reporter.begin(session(1000));
  // 100 and 240 stay below 25%; 250 reaches it, 260 adds nothing, and 700 goes straight to the 50%
  // line.
  for (std::int64_t held : {100, 240, 250, 260, 700}) reporter.progress(held, 1000);
  reporter.reconnecting({2.0, 2, 8});
  reporter.reconnecting({4.0, 3, 8});
  // The count goes on across the retries: 800 gives the 75% line, and 1000 none, as the fourth
  // quarter is left out.
  for (std::int64_t held : {800, 1000}) reporter.progress(held, 1000);
  reporter.end();
  // No size announced: the note has no size in brackets, and the progress after it writes nothing.
  reporter.begin(session(std::nullopt));
  reporter.progress(500, 0);
  reporter.end();
  EXPECT_EQ(record_.lines(), std::vector<std::string>{}) << "progress is no result";
  EXPECT_EQ(record_.errorLines(), (std::vector<std::string>{
                                      "reconnecting, attempt 2 of 8, in 1 s",
                                      "reconnecting, attempt 3 of 8, in 2 s",
                                      "downloading a_0001.xrz (1000 B)",
                                      "a_0001.xrz: 25% (250 B of 1000 B)",
                                      "a_0001.xrz: 50% (700 B of 1000 B)",
                                      "a_0001.xrz: reconnecting, attempt 2 of 8, in 2 s",
                                      "a_0001.xrz: reconnecting, attempt 3 of 8, in 4 s",
                                      "a_0001.xrz: 75% (800 B of 1000 B)",
                                      "downloading a_0001.xrz",
                                  }));

  // Quiet: nothing at all.
  ConsoleRecord quietly;
  Console quiet(false, 0, quietly.out(), quietly.err(), {.quiet = true});
  DownloadReporter hushed(quiet, clock());
  hushed.reconnecting({1.0, 2, 8});
  hushed.begin(session(1000));
  hushed.progress(500, 1000);
  hushed.end();
  EXPECT_EQ(quietly.writes(), std::vector<std::string>{});
}

TEST_F(ReporterTest, OnATerminalTheStatusLineIsRedrawnAFewTimesASecond) {
  Console console(true, 0, record_.out(), record_.err());
  DownloadReporter reporter(console, clock());
  reporter.reconnecting({1.0, 2, 8});  // reading the list
  reporter.reconnecting({2.0, 3, 8});
  reporter.begin(session(1000));
  // begin draws at 0 s, and the calls come at 0.04, 0.08, 0.12 and 0.16 s. The third passes the
  // 0.1 s period and restarts it, which leaves the fourth only 0.04 s after a redraw.
  for (int chunk = 1; chunk <= 4; ++chunk) {
    advance(0.04);
    reporter.progress(chunk * 100, 1000);  // only the third is due
  }
  advance(10.0);
  // The expected 49 B/s is 500 bytes since the first progress call, over 10.12 s. The remaining
  // 400 bytes take about 8 s at that rate, hence 0:08.
  reporter.progress(600, 1000);
  reporter.reconnecting({1.0, 2, 8});
  advance(0.01);
  // Only 0.01 s after the retry was drawn, so nothing but held == total brings this line. It shows
  // no rate, because the retry made the meter start afresh.
  reporter.progress(1000, 1000);  // the whole file is always drawn
  reporter.end();
  EXPECT_EQ(
      record_.writes(),
      (std::vector<std::string>{
          "err:\r\033[Kreconnecting, attempt 2 of 8, in 1 s",
          "err:\r\033[Kreconnecting, attempt 3 of 8, in 2 s",
          "err:\r\033[Ka_0001.xrz  0 B of 1000 B  0%",
          "err:\r\033[Ka_0001.xrz  300 B of 1000 B  30%",
          "err:\r\033[Ka_0001.xrz  600 B of 1000 B  60%  49 B/s  0:08 left",
          "err:\r\033[Ka_0001.xrz  600 B of 1000 B  60%  reconnecting, attempt 2 of 8, in 1 s",
          "err:\r\033[Ka_0001.xrz  1000 B of 1000 B  100%",
          "err:\r\033[K",
      }));
}

// The status line's and the save's words go through the catalogue: in the
// pseudo-language each piece beside the session's name and its per cent
// comes out wrapped, and so do the summary and the saved line.
TEST(DownloadReporterTest, EveryTextIsTranslated) {
  speakForTesting("pseudo");
  // Two views, since a retry takes the place of the rate and the time left, and one line cannot
  // show them all.
  const DownloadView views[] = {
      {"a_0001.xrz", 420000, 1000000, 1024.0 * 96, 75, {}},
      {"a_0001.xrz", 420000, 1000000, {}, {}, BackOff{1.5, 2, 8}},
  };
  for (const DownloadView& view : views) {
    const std::string text = statusText(view);
    std::size_t at = text.find("  ");
    ASSERT_EQ(text.substr(0, at), "a_0001.xrz");
    while (at != std::string::npos) {
      const std::size_t next = text.find("  ", at + 2);
      // Skips the two spaces of the separator; after the last one, npos takes the rest of the
      // text.
      const std::string piece =
          text.substr(at + 2, next == std::string::npos ? next : next - at - 2);
      // The percentage is put together without tr, so this piece stays unwrapped.
      if (!piece.ends_with('%')) {
        EXPECT_TRUE(isPseudo(piece)) << piece << " in " << text;
      }
      at = next;
    }
  }
  SaveTally tally;
  tally.saved = {"/x/a_0001.xrz", "/x/a_0002.xrz"};
  tally.passedOver = {{"a_0003.xrz", "⟦Émptý⟧"}};
  tally.heldBack = {"a_0004.xrz"};
  tally.sizeDisagreements = {{"a_0001.xrz", 2048, 4096}};
  EXPECT_TRUE(isPseudo(saveSummary(tally, "/x"))) << saveSummary(tally, "/x");
  EXPECT_TRUE(isPseudo(savedLine({"a_0001.xrz"}, "/x/a_0001.xrz", 2048)));
}

}  // namespace
}  // namespace vellastra::testing
