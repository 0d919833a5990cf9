/*
 * Checks the exact order of a Console's writes, on a terminal and off it, through a ConsoleRecord.
 * Each console lives in an inner block because its destructor is under test as well: it clears a
 * status line still shown and hands the log back. The record is declared outside the block, since
 * the console's writers point to it and it is read afterwards.
 */
#include "cli/console.h"

#include <gtest/gtest.h>

#include "cli/cli_testing.h"
#include "core/base/log.h"

namespace vellastra::testing {
namespace {

TEST(ConsoleTest, OnATerminalLogLinesGoAroundTheStatusLine) {
  ConsoleRecord record;
  {
    Console console(true, 0, record.out(), record.err());
    Log::info("device", "before any status");
    console.status("a_0001.xrz  10%");
    Log::info("device", "in between");
    // line() forgets the status as well as clearing it, so nothing is drawn again after the
    // result.
    console.line("saved a_0001.xrz");
    console.status("a_0002.xrz  50%");
  }
  Log::info("device", "after the console");  // standard error again: not recorded

  auto writes = record.writes();
  // One write for the first log line, one for the status, three for the log line in between
  // (clear, line, redraw), two for line() (clear, text), one for the second status and one from
  // the destructor: nine.
  ASSERT_EQ(writes.size(), 9u);
  EXPECT_TRUE(writes[0].starts_with("err:") && writes[0].ends_with("[device] before any status\n"))
      << writes[0];
  EXPECT_EQ(writes[1], "err:\r\033[Ka_0001.xrz  10%");
  EXPECT_EQ(writes[2], "err:\r\033[K") << "the status line is cleared before the log line";
  EXPECT_TRUE(writes[3].ends_with("[device] in between\n")) << writes[3];
  EXPECT_EQ(writes[4], "err:\r\033[Ka_0001.xrz  10%") << "and drawn again after it";
  EXPECT_EQ(writes[5], "err:\r\033[K");
  EXPECT_EQ(writes[6], "out:saved a_0001.xrz\n");
  EXPECT_EQ(writes[7], "err:\r\033[Ka_0002.xrz  50%");
  EXPECT_EQ(writes[8], "err:\r\033[K") << "the console takes its status line along";
}

TEST(ConsoleTest, StatusLinesAreCutToTheTerminalAndLeftOutElsewhere) {
  ConsoleRecord narrow;
  {
    Console console(true, 8, narrow.out(), narrow.err());
    // Eight columns leave room for seven characters, as the last column stays free: "a_0001.".
    console.status("a_0001.xrz  10%");
    console.clearStatus();
    // With no status left, neither this second call nor the destructor writes anything.
    console.clearStatus();
  }
  EXPECT_EQ(narrow.writes(), (std::vector<std::string>{"err:\r\033[Ka_0001.", "err:\r\033[K"}));

  ConsoleRecord piped;
  {
    Console console(false, 0, piped.out(), piped.err());
    console.status("a_0001.xrz  10%");
    console.line("saved a_0001.xrz");
    console.error("kartsync: no logger");
  }
  EXPECT_EQ(piped.writes(),
            (std::vector<std::string>{"out:saved a_0001.xrz\n", "err:kartsync: no logger\n"}));
}

// Quiet keeps what was asked for and what went wrong; what went well is not
// said.
TEST(ConsoleTest, QuietKeepsErrorsAndResultsAndTheLogNeedsItsVoice) {
  ConsoleRecord record;
  {
    Console console(true, 0, record.out(), record.err(), {.quiet = true, .log = false});
    console.status("a_0001.xrz  10%");
    console.note("downloading a_0001.xrz");
    Log::info("device", "dropped");
    console.report("saved a_0001.xrz");
    console.line("a_0002.xrz  2024-05-01");
    console.error("skipped a_0002.xrz: gone");
  }
  EXPECT_EQ(record.writes(), (std::vector<std::string>{"out:a_0002.xrz  2024-05-01\n",
                                                       "err:skipped a_0002.xrz: gone\n"}));

  // Piped without the log: notes, but no log lines.
  ConsoleRecord piped;
  {
    // Off a terminal a console takes over the log only to drop it; with log left true, the warning
    // would go past the record.
    Console console(false, 0, piped.out(), piped.err(), {.quiet = false, .log = false});
    Log::warn("device", "dropped");
    console.note("downloading a_0001.xrz");
  }
  EXPECT_EQ(piped.writes(), std::vector<std::string>{"err:downloading a_0001.xrz\n"});
}

// Every line can quote the logger: its escape sequences reach the terminal
// as text, never as commands.
TEST(ConsoleTest, ControlCharactersAreWrittenAsEscapes) {
  // Split after \x07 because a hex escape takes in every hex digit that follows: "\x07b" would be
  // the single character 0x7b.
  const std::string hostile =
      "a\x1b]0;title\x07"
      "b\x1b[2J\rc";
  const std::string shown = "a\\u001b]0;title\\u0007b\\u001b[2J\\rc";
  ConsoleRecord record;
  {
    Console console(true, 0, record.out(), record.err());
    console.status(hostile);
    console.line(hostile);
    console.error(hostile);
  }
  // The only raw control characters are the console's own clearing sequence. line() has already
  // forgotten the status, so error() and the destructor clear nothing.
  EXPECT_EQ(record.writes(),
            (std::vector<std::string>{"err:\r\033[K" + shown, "err:\r\033[K", "out:" + shown + "\n",
                                      "err:" + shown + "\n"}));
}

}  // namespace
}  // namespace vellastra::testing
