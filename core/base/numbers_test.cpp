/*
 * Checks the number parsers against tables of accepted and rejected text, with most weight on the
 * edges of each range. Results are compared as optionals, so a rejected text and a parsed 0 cannot
 * be confused.
 */
#include "core/base/numbers.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace vellastra {
namespace {

// An empty `value` ({}) means that the text must be rejected.
struct UInt16Case {
  const char* text;
  std::optional<std::uint16_t> value;
};

TEST(NumberRules, UInt16) {
  // 65535 and 65536 lie on either side of the range. The last entry is too long even for 64 bits,
  // so it fails in the shared digit reader, not in the 16-bit check.
  const UInt16Case cases[] = {
      {"0", 0},      {"65535", 65535}, {"+2001", 2001},
      {"-0", 0},     {"-000", 0},      {"007", 7},
      {"65536", {}}, {"-1", {}},       {"", {}},
      {"+", {}},     {"-", {}},        {" 1", {}},
      {"1 ", {}},    {"12a", {}},      {"0x10", {}},
      {"1.0", {}},   {"++1", {}},      {"99999999999999999999999", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseUInt16(c.text), c.value) << "'" << c.text << "'";
  }
}

struct Int64Case {
  const char* text;
  std::optional<std::int64_t> value;
};

TEST(NumberRules, Int64) {
  // The negative side reaches one further than the positive: 9223372036854775808 parses only with
  // a minus.
  const Int64Case cases[] = {
      {"3", 3},
      {"+3", 3},
      {"-3", -3},
      {"-0", 0},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", {}},
      {"-9223372036854775809", {}},
      {"1.5", {}},
      {" 3", {}},
      {"3 ", {}},
      {"", {}},
      {"-", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseInt64(c.text), c.value) << "'" << c.text << "'";
  }
}

TEST(NumberRules, UInt64) {
  EXPECT_EQ(parseUInt64("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(parseUInt64("+7"), 7u);
  EXPECT_EQ(parseUInt64("-0"), 0u);
  // The first is one more than the largest 64-bit value.
  for (const char* rejected : {"18446744073709551616", "-1", "", "1k", " 1"}) {
    EXPECT_EQ(parseUInt64(rejected), std::nullopt) << "'" << rejected << "'";
  }
}

TEST(NumberRules, Double) {
  EXPECT_EQ(parseDouble("2000"), 2000.0);
  EXPECT_EQ(parseDouble("1e3"), 1000.0);
  EXPECT_EQ(parseDouble("+1.5"), 1.5);
  EXPECT_EQ(parseDouble("-20"), -20.0);
  EXPECT_EQ(parseDouble("0"), 0.0);
  EXPECT_EQ(parseDouble("0x10"), 16.0);  // strtod reads hexadecimal too
  // "1," and "1e" show that a readable beginning is not enough, and "1e999" overflows to infinity,
  // which is rejected like "inf" itself.
  for (const char* rejected : {"", " 1", "\t1", "\n1", "1 ", "1,5", "12ms", "abc", "1e", "inf",
                               "-infinity", "nan", "NAN(1)", "1e999"}) {
    EXPECT_EQ(parseDouble(rejected), std::nullopt) << "'" << rejected << "'";
  }
}

}  // namespace
}  // namespace vellastra
