#include "core/base/unicode_text.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace vellastra
