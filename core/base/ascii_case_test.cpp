#include "core/base/ascii_case.h"

#include <gtest/gtest.h>

namespace vellastra {
namespace {

TEST(AsciiCase, ChangesOnlyAsciiLetters) {
  EXPECT_EQ(lowerAscii("Host: A_0001.XRZ"), "host: a_0001.xrz");
  EXPECT_EQ(upperAscii("get /status"), "GET /STATUS");
  // Bytes of UTF-8 text pass through: "Ä" and "ä" stay as they are.
  EXPECT_EQ(lowerAscii("\xc3\x84"), "\xc3\x84");
  EXPECT_EQ(upperAscii("\xc3\xa4"), "\xc3\xa4");
}

TEST(AsciiCase, ComparesIgnoringCase) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"a_0001.xrz", "A_0001.XRZ", true},
      {"a_0001.xrz", "a_0001.xr", false},
      {"", "", true},
      {"\xc3\x84", "\xc3\xa4", false},  // no case folding beyond ASCII
      {"[", "{", false},                // 0x5B and 0x7B differ by the case bit only
  };
  for (const Case& c : cases) EXPECT_EQ(equalIgnoringAsciiCase(c.a, c.b), c.equal) << c.a;
}

}  // namespace
}  // namespace vellastra
