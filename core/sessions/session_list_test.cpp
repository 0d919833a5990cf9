/*
 * Feeds small hand-written lists through the session list parser and compares the sessions, the
 * header and the row counts that come back. Most tests go in through parse(), while the row
 * splitter and the cell lookup are also tested directly with their own edge cases. The last tests
 * look at the log lines written for skipped rows. Those depend on the process-wide Log::verbose,
 * which a fixture switches on and off again around each of its tests.
 */
#include "core/sessions/session_list.h"

#include <gtest/gtest.h>

#include "core/base/log.h"
#include "core/sessions/session_json.h"

namespace vellastra {
namespace {

using namespace std::string_literals;

SessionListParse parse(const std::string& text) { return parseSessionList(asBytes(text)); }

std::vector<std::string> namesOf(const SessionListParse& result) {
  std::vector<std::string> names;
  for (const SessionInfo& info : result.sessions) names.push_back(info.name);
  return names;
}

TEST(SessionList, ParsesLinesHeadersAndSkippedRows) {
  struct Case {
    const char* title;
    // A std::string, because inputs with the s suffix contain NULs. Taken as a plain C string,
    // "\0\0\0\0" would end at once and merely repeat the empty case.
    std::string input;
    std::vector<std::string> names;
    bool header;
    // Header and blank lines do not count as rows, but a line of bare commas does: "other files"
    // has three rows, of which notes.txt and ",," are skipped. A first line "file,name" is not
    // taken for a header because "name" is not its first cell, so it counts as a skipped row.
    std::int64_t rows;
    std::int64_t skipped;
  } cases[] = {
      {"empty", "", {}, false, 0, 0},
      {"only NUL", "\0\0\0\0"s, {}, false, 0, 0},
      {"only blank lines", " \n\t\r\n\r  \n", {}, false, 0, 0},
      {"header alone", "name,size\n", {}, true, 0, 0},
      {"header in capitals", "Name,Size\r\na_1.xrz,10\r\n", {"a_1.xrz"}, true, 1, 0},
      {"no header", "a_1.xrz,10\nb_2.xrz,20", {"a_1.xrz", "b_2.xrz"}, false, 2, 0},
      {"name not first is no header", "file,name\na_1.xrz,5", {"a_1.xrz"}, false, 2, 1},
      {"mixed line ends",
       "a_1.xrz,1\r\nb_2.xrz,2\rc_3.xrz,3\nd_4.xrz,4\r",
       {"a_1.xrz", "b_2.xrz", "c_3.xrz", "d_4.xrz"},
       false,
       4,
       0},
      {"blank line between rows",
       "a_1.xrz,1\n \t \nb_2.xrz,2\n",
       {"a_1.xrz", "b_2.xrz"},
       false,
       2,
       0},
      {"NUL padding", "a_1.xrz,1\n\0\0\0\0\0\0"s, {"a_1.xrz"}, false, 1, 0},
      {"NUL-padded row", "a_1.xrz,1\0\0\0"s, {"a_1.xrz"}, false, 1, 0},
      {"other files", "notes.txt,10\na_0001.XRK,10\n,,\n", {"a_0001.XRK"}, false, 3, 2},
      {"duplicates kept in order",
       "b_2.xrz\na_1.xrz\nb_2.xrz",
       {"b_2.xrz", "a_1.xrz", "b_2.xrz"},
       false,
       3,
       0},
      {"quoted name", "\"a_1.xrz\",10", {"a_1.xrz"}, false, 1, 0},
      {"name cell trimmed of tabs", "a_1.xrz\t,10", {"a_1.xrz"}, false, 1, 0},
      {"Unicode spaces trimmed", "\u3000a_1.xrz,1\u00A0\u2003\n", {"a_1.xrz"}, false, 1, 0},
      {"undecodable bytes", "\xff\xfe\n\xc3(,1\na_1.xrz,\xe2\x82\n", {"a_1.xrz"}, false, 3, 2},
      {"name with a stray byte", "a_\xff.xrz,1", {}, false, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    SessionListParse result = parse(c.input);
    EXPECT_EQ(namesOf(result), c.names);
    EXPECT_EQ(result.header.has_value(), c.header);
    EXPECT_EQ(result.rows, c.rows);
    EXPECT_EQ(result.skipped, c.skipped);
  }
}

TEST(SessionList, FillsFieldsInTheFiveSOrderWithoutHeader) {
  // Without a header, position alone decides the field, and driver comes before track here. The
  // quoted comma must not start a new cell, or vehicle and championship would shift by one. The
  // cells x, y and z lie past the known columns and are ignored.
  SessionListParse result = parse(
      "a_0012.xrz,1234,12/05/2024,10:31:07,12,7,00:48.123,Ann,\"North, Loop\",K1,Club,x,y,z\n");
  ASSERT_EQ(result.sessions.size(), 1u);
  const SessionInfo& info = result.sessions[0];
  EXPECT_EQ(info.bytes, 1234);
  EXPECT_EQ(info.date, "12/05/2024");
  EXPECT_EQ(info.time, "10:31:07");
  EXPECT_EQ(info.laps, 12);
  EXPECT_EQ(info.bestLapNumber, 7);
  EXPECT_EQ(info.bestLap, "00:48.123");
  EXPECT_EQ(info.driver, "Ann");
  EXPECT_EQ(info.track, "North, Loop");
  EXPECT_EQ(info.vehicle, "K1");
  EXPECT_EQ(info.championship, "Club");
}

TEST(SessionList, FindsHeaderColumnsByName) {
  // Matching ignores case and surrounding spaces, and "pilota" is accepted as the driver column.
  // "mode" fills no field, "surplus" has no column above it, and the short second row leaves its
  // remaining fields absent.
  SessionListParse result = parse(
      "NAME, Track_Name ,mode,pilota,size\n"
      "a_1.xrz,Oval,race,Bo,77,surplus\n"
      "b_2.xrz,Hill\n"
      "c_3.xrz,,race,  ,\n");
  ASSERT_TRUE(result.header);
  EXPECT_EQ(*result.header,
            (std::vector<std::string>{"NAME", "Track_Name", "mode", "pilota", "size"}));
  ASSERT_EQ(result.sessions.size(), 3u);
  EXPECT_EQ(result.sessions[0],
            (SessionInfo{.name = "a_1.xrz", .bytes = 77, .track = "Oval", .driver = "Bo"}));
  EXPECT_EQ(result.sessions[1], (SessionInfo{.name = "b_2.xrz", .track = "Hill"}));
  EXPECT_EQ(result.sessions[2], SessionInfo{"c_3.xrz"});  // blank cells are absent
}

TEST(SessionList, ReadsIntegerCellsStrictly) {
  struct Case {
    std::string cell;
    std::optional<std::int64_t> value;
  } cases[] = {
      {"1234", 1234}, {"+12", 12},
      {"-5", -5},     {" 42\t", 42},
      {"", {}},       {"12kB", {}},
      {"12.5", {}},   {"1 234", {}},
      {"0x10", {}},   {"+", {}},
      {"-", {}},      {"9223372036854775808", {}},
      {"\u0663", {}}, {"-9223372036854775808", INT64_MIN},
  };
  for (const Case& c : cases) {
    // The cell is placed second and sixth, the positions of the size and the best lap number, so
    // both fields are held to the same integer rules. 9223372036854775808 is one more than the
    // largest signed 64-bit value and gives no number, while its negative is exactly the smallest
    // and is kept.
    SessionListParse result = parse("a_1.xrz," + c.cell + ",,,," + c.cell);
    ASSERT_EQ(result.sessions.size(), 1u) << c.cell;
    EXPECT_EQ(result.sessions[0].bytes, c.value) << c.cell;
    EXPECT_EQ(result.sessions[0].bestLapNumber, c.value) << c.cell;
  }
}

TEST(SessionList, RepairsUndecodableBytes) {
  // The literal is split after \xff because the hex escape would otherwise take the following E as
  // another digit. The last cell holds a sequence that would encode U+110000, just beyond
  // Unicode's range; it is not an integer either, so laps stays absent.
  SessionListParse result = parse(
      "a_1.xrz,1,D\xff"
      "E,\xed\xa0\x80,x\xf4\x90\x80\x80");
  ASSERT_EQ(result.sessions.size(), 1u);
  const SessionInfo& info = result.sessions[0];
  EXPECT_EQ(info.date, "D\uFFFDE");
  ASSERT_TRUE(info.time);  // an encoded surrogate
  EXPECT_EQ(info.time->find("\xed"), std::string::npos);
  EXPECT_NE(info.time->find("\uFFFD"), std::string::npos);
  EXPECT_FALSE(info.laps);
  // By default dump() throws on ill-formed UTF-8, so a bad byte left in a field would show here.
  EXPECT_NO_THROW(toJson(info).dump());  // only well-formed UTF-8 is left
}

// A doubled quote is not an escape for a quote: both are dropped, so a""b becomes ab. A quote left
// open runs to the end of the line and takes the comma with it. Tabs stay, since this step trims
// only spaces and NULs.
TEST(SplitListRow, SplitsAtCommasOutsideQuotes) {
  struct Case {
    std::string line;
    std::vector<std::string> cells;
  } cases[] = {
      {"a,b", {"a", "b"}},  {"", {""}},
      {"a,", {"a", ""}},    {"\"North, Loop\",z", {"North, Loop", "z"}},
      {"a\"\"b", {"ab"}},   {"\"a\"\"b\"", {"ab"}},
      {"\"a,b", {"a,b"}},   {"  a \0, b"s, {"a", "b"}},
      {"\ta\t", {"\ta\t"}},
  };
  for (const Case& c : cases) EXPECT_EQ(splitListRow(c.line), c.cells) << c.line;
}

// With two "size" columns the first wins, giving 9 and not 8. The lookup trims more than the
// splitter does: the no-break space goes, and a lone tab counts as blank.
TEST(ListCell, LooksUpTheFirstColumnOfThatName) {
  std::vector<std::string> names{"name", "size", "size"};
  EXPECT_EQ(listCell("size", names, {"a", " 9\u00A0", "8"}), "9");
  EXPECT_EQ(listCell("size", names, {"a"}), std::nullopt);
  EXPECT_EQ(listCell("size", names, {"a", "\t"}), std::nullopt);
  EXPECT_EQ(listCell("date", names, {"a", "1", "2"}), std::nullopt);
}

class SkippedRowLog : public ::testing::Test {
 protected:
  void SetUp() override { Log::verbose = true; }
  // The flag outlives the test, so leaving it on would make the quiet test below fail when it runs
  // later in the same process.
  void TearDown() override { Log::verbose = false; }
};

TEST_F(SkippedRowLog, NamesTheFirstFortyCharacters) {
  std::string composed;
  std::string decomposed;
  // Both strings show fifty accented letters, but each takes two bytes composed and three as a
  // letter plus combining accent. Forty characters are therefore 80 and 120 bytes, and the cut
  // must not part a letter from its accent or count the accent as a character of its own.
  for (int i = 0; i < 50; ++i) {
    composed += "\u00e9";
    decomposed += "e\u0301";
  }
  LogCapture capture;
  parse(composed + ".txt\n" + decomposed + "\n");
  const std::string prefix = "[list] skipped a row that does not name a session file: ";
  std::vector<std::string> lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], prefix + composed.substr(0, 80));
  EXPECT_EQ(lines[1], prefix + decomposed.substr(0, 120));
}

// The logger's text is quoted, not obeyed: a terminal's escape sequence or a
// backspace in a row is written as an escape.
TEST_F(SkippedRowLog, QuotesControlCharactersAsEscapes) {
  LogCapture capture;
  parse("bad\x1b[2Jrow\b\n");
  EXPECT_EQ(capture.lines(),
            std::vector<std::string>{
                "[list] skipped a row that does not name a session file: bad\\u001b[2Jrow\\b"});
}

// Uses no fixture, so it runs with the flag off.
TEST(SkippedRowQuiet, WritesNothingUnlessVerbose) {
  LogCapture capture;
  parse("notes.txt\n");
  EXPECT_TRUE(capture.lines().empty());
}

}  // namespace
}  // namespace vellastra
