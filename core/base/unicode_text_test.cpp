#include "core/base/unicode_text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vellastra {
namespace {

TEST(FirstCharactersTest, CountsWhatAReaderSeesAsOneCharacter) {
  EXPECT_EQ(firstCharacters(std::string(70, 'x'), 60), std::string(60, 'x'));
  EXPECT_EQ(firstCharacters("short", 60), "short");
  EXPECT_EQ(firstCharacters("\xC3\xAB\xC3\xAB\xC3\xAB", 2), "\xC3\xAB\xC3\xAB");
  // e and a combining diaeresis are one character; a stray byte is one too.
  EXPECT_EQ(firstCharacters("e\xCC\x88x", 1), "e\xCC\x88");
  EXPECT_EQ(firstCharacters("\xFFxy", 2), "\xFFx");
}

TEST(CharacterCountTest, CountsUserPerceivedCharacters) {
  EXPECT_EQ(characterCount(""), 0u);
  EXPECT_EQ(characterCount("Stopping…"), 9u);
  // A flag is two code points; a family emoji joins five.
  EXPECT_EQ(characterCount("\xF0\x9F\x87\xAE\xF0\x9F\x87\xB9"), 1u);
  EXPECT_EQ(
      characterCount("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"),
      1u);
  // Bytes that are not UTF-8 count one each.
  EXPECT_EQ(characterCount("a\xFF\xFE"
                           "b"),
            4u);
}

TEST(DisplayWidthTest, CountsTerminalColumns) {
  struct Case {
    std::string text;
    std::size_t width;
  };
  const std::vector<Case> cases = {
      {"", 0},
      {"abc", 3},
      {"Zoë", 3},
      {"e\xcc\x81", 1} /* e and a combining acute */,
      {"北", 2},
      {"a\xff"
       "b",
       3} /* a byte that is no UTF-8 */,
  };
  for (const auto& c : cases) EXPECT_EQ(displayWidth(c.text), c.width) << c.text;
}

// A stray byte is one character and one column wherever it stands, also
// before a combining mark, which then starts a character of its own.
TEST(StrayByteTest, StandsAloneInEveryMeasure) {
  const std::string text =
      "a\xFF\xCC\x88"
      "b";
  EXPECT_EQ(characterCount(text), 4u);
  EXPECT_EQ(firstCharacters(text, 2), "a\xFF");
  EXPECT_EQ(displayWidth(text), 3u);
}

// Where one character ends can hang on more than the two code points beside
// it: regional indicators pair up from the start of the run, so a break that
// looked only at the neighbours would take a row of flags for one character.
TEST(FirstCharactersTest, BreaksFollowWhatCameBefore) {
  const std::string germany = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";  // D E
  const std::string france = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";   // F R
  const std::string woman = "\xF0\x9F\x91\xA9", girl = "\xF0\x9F\x91\xA7";
  const std::string joiner = "\xE2\x80\x8D";
  const struct {
    std::string text;
    std::size_t count;
    std::string first;
  } cases[] = {
      {germany + france, 1, germany},
      {germany + france + germany, 2, germany + france},
      {"x" + germany + france, 2, "x" + germany},
      // An emoji, a joiner and an emoji are one; a letter before the joiner
      // does not join what follows.
      {woman + joiner + girl + "x", 1, woman + joiner + girl},
      {"a" + joiner + girl, 1, "a" + joiner},
  };
  for (const auto& c : cases) EXPECT_EQ(firstCharacters(c.text, c.count), c.first) << c.count;
}

TEST(TrimmedLineSpaceTest, TrimsSpaceButNoLineBreak) {
  const std::string nbsp = "\xC2\xA0", ideographic = "\xE3\x80\x80";
  const std::string lineSeparator = "\xE2\x80\xA8", paragraphSeparator = "\xE2\x80\xA9";
  const std::pair<std::string, std::string> cases[] = {
      {" \ta_0001.xrz\t ", "a_0001.xrz"},
      {nbsp + "x" + ideographic, "x"},
      {"   ", ""},
      {"a b", "a b"},
      // Line and paragraph separators end lines, as CR and LF do: they stay.
      {lineSeparator + "x" + lineSeparator, lineSeparator + "x" + lineSeparator},
      {" " + paragraphSeparator + " ", paragraphSeparator},
      {"\r\nx\n", "\r\nx\n"},
      {std::string("\0x\0", 3), std::string("\0x\0", 3)},
      {"\xFF ", "\xFF"},  // a stray byte is no space
  };
  for (const auto& [text, trimmed] : cases) EXPECT_EQ(trimmedLineSpace(text), trimmed) << trimmed;
}

}  // namespace
}  // namespace vellastra
