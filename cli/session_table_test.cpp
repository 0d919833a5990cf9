/*
 * Compares whole lines of the table, so that widths, gaps and alignment are checked together, and
 * then looks at what becomes of control characters.
 */
#include "cli/session_table.h"

#include <gtest/gtest.h>

namespace vellastra {
namespace {

TEST(SessionTableTest, AlignsColumnsByWhatTheTerminalShows) {
  SessionInfo full{"a_0012.xrz"};
  full.bytes = 1536000;
  full.date = "18/05/2024";
  full.time = "14:03:27";
  full.laps = 12;
  full.bestLap = "0:47.913";
  full.track = "Zoë's Ring";  // one column for the two bytes of "ë"
  SessionInfo sparse{"b_7.xrk"};
  sparse.laps = 7;
  sparse.bytes = 900;
  sparse.track = "北ループ";  // four wide characters: eight columns

  // TRACK is 10 columns wide, set by "Zoë's Ring". "北ループ" fills 8, so five blanks follow it: 2 of
  // padding, 2 of gap, and 1 because "900 B" is one short of "1.5 MB".
  EXPECT_EQ(sessionTable({full, sparse}),
            (std::vector<std::string>{
                "NAME        DATE        TIME      LAPS  BEST      TRACK         SIZE",
                "a_0012.xrz  18/05/2024  14:03:27    12  0:47.913  Zoë's Ring  1.5 MB",
                "b_7.xrk     -           -            7  -         北ループ     900 B",
            }));
  EXPECT_EQ(sessionTable({}),
            std::vector<std::string>{"NAME  DATE  TIME  LAPS  BEST  TRACK  SIZE"});
}

TEST(SessionTableTest, ControlCharactersFromTheLoggerAreShownEscaped) {
  SessionInfo info{"a_0001.xrz"};
  // Sent as it is, this sequence would change the window title in many terminals.
  info.track = "\x1b]0;owned\x07Ring";
  info.bestLap = "0:4\r7";
  const auto lines = sessionTable({info});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].find('\x1b'), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("\\u001b]0;owned\\u0007Ring"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("0:4\\r7"), std::string::npos) << lines[1];
}

}  // namespace
}  // namespace vellastra
