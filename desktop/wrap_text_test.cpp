#include "desktop/wrap_text.h"

#include <sstream>

#include <gtest/gtest.h>

namespace vellastra {
namespace {

TEST(WrapTextTest, BreaksGreedilyAtSpaces) {
  struct Case {
    std::string text;
    std::size_t width;
    std::string wrapped;
  };
  const Case cases[] = {
      {"", 52, ""},
      {"   ", 52, ""},
      {"one two three", 52, "one two three"},
      // Exactly the width fits; one more character does not.
      {"aaaa bbbb", 9, "aaaa bbbb"},
      {"aaaa bbbbb", 9, "aaaa\nbbbbb"},
      // Runs of spaces collapse, leading and trailing ones vanish.
      {"  one   two  ", 52, "one two"},
      // A word longer than the width stands alone, unbroken.
      {"to a_0012_with_a_very_long_name.xrz now", 10, "to\na_0012_with_a_very_long_name.xrz\nnow"},
      // A line break in the text stays inside its word.
      {"first\nsecond third", 12, "first\nsecond\nthird"},
      // Characters as people see them: "é" as e and a combining accent is one.
      {"caf\xC3\xA9 cafe\xCC\x81 ab", 10, "caf\xC3\xA9 cafe\xCC\x81\nab"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wrapText(c.text, c.width), c.wrapped) << c.text;
  }
}

TEST(WrapTextTest, TheSilentHintBecomesLinesOfAtMost52) {
  const std::string hint =
      "This computer is on 10.0.0.7, but nothing answers there as a MyChron. Check the logger "
      "is on with Menu > Wi-Fi set to AUTO or ON, and that Race Studio is closed: the MyChron "
      "takes one connection at a time.";
  const std::string wrapped = wrapText(hint, 52);
  std::istringstream lines(wrapped);
  std::string line;
  std::string rejoined;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    EXPECT_LE(line.size(), 52u) << line;
    EXPECT_FALSE(line.starts_with(' ') || line.ends_with(' ')) << line;
    rejoined += (rejoined.empty() ? "" : " ") + line;
  }
  EXPECT_GE(count, 4);
  EXPECT_EQ(rejoined, hint);
}

}  // namespace
}  // namespace vellastra
