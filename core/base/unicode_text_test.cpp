#include "core/base/unicode_text.h"

#include <gtest/gtest.h>

#include <string>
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

}  // namespace
}  // namespace vellastra
