/*
 * Pins the exact text that the formatting and parsing helpers of core/base/text.h return, mainly
 * through tables of inputs and expected results that a loop runs through. Several loops add the
 * input or a label to the failure message, so that a failing row can be told from its neighbours.
 * The hex tests share one generator of bytes; the other tests bring their own data. Only the
 * locale test changes state of the whole process, and it puts the old locale back before
 * comparing.
 */
#include "core/base/text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace vellastra {
namespace {

// Each byte holds its own position, so a rendering shows where it was cut. The cast wraps after
// 255; sequence(256) therefore holds each byte value exactly once.
Bytes sequence(std::size_t count) {
  Bytes bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  return bytes;
}

TEST(Hex, Renderings) {
  struct Case {
    Bytes bytes;
    std::size_t limit;
    std::string text;
  };
  // The limit counts bytes. Three bytes with limit 3 get no mark, while ten with limit 8 show
  // eight and then " ...". With limit 0 the mark keeps its leading space although nothing stands
  // before it.
  const Case cases[] = {
      {{}, 32, ""},
      {{0x3C, 0x68}, 32, "3c 68"},
      {{0xFF, 0x00, 0xAB}, 3, "ff 00 ab"},
      {sequence(10), 8, "00 01 02 03 04 05 06 07 ..."},
      {{0x01}, 0, " ..."},
  };
  for (const auto& c : cases) EXPECT_EQ(hex(c.bytes, c.limit), c.text);

  EXPECT_EQ(hex(sequence(32), 32).find("..."), std::string::npos);
  // A byte followed by another takes three characters, two digits and a space, so offset 3 * 31 =
  // 93 is the start of the 32nd byte, 0x1f. The 33rd is replaced by the mark.
  EXPECT_EQ(hex(sequence(33), 32).substr(3 * 31), "1f ...");
}

TEST(Hex, PackedTextReadsBackAndBadTextIsRefused) {
  // 0x00 and 0x0A read back only if hexPacked keeps their leading zero digits.
  for (const Bytes& bytes : {Bytes{}, Bytes{0x00, 0x0A, 0xFF}, sequence(256)}) {
    EXPECT_EQ(parseHex(hexPacked(bytes)), bytes);
  }
  EXPECT_EQ(hexPacked(Bytes{0x3C, 0x68, 0xAB}), "3c68ab");

  struct Case {
    const char* text;
    std::optional<Bytes> bytes;
  };
  // A space or colon may stand between bytes but not inside one: "06 09" is read, "0 6 9" is not.
  // An odd number of digits, a 0x prefix or a letter past f gives nullopt, whereas empty text is
  // valid and gives empty Bytes.
  const Case cases[] = {
      {"06 09", Bytes{0x06, 0x09}}, {"06:09", Bytes{0x06, 0x09}},
      {"AbcD", Bytes{0xAB, 0xCD}},  {"060", std::nullopt},
      {"0 6 9", std::nullopt},      {"0x06", std::nullopt},
      {"6g", std::nullopt},         {"", Bytes{}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseHex(c.text), c.bytes) << c.text;
}

TEST(HumanBytes, Boundaries) {
  struct Case {
    std::int64_t count;
    const char* text;
  };
  // KB has no decimals and MB has one. Ties go to the even digit: 1536 is 1.5 KB and 2560 is 2.5
  // KB, and both read "2 KB". The unit is chosen before rounding, so 1048575 reads "1024 KB" and
  // not "1.0 MB". 52429 is just over a twentieth of 1048576, which lifts 10.05 to "10.1 MB".
  const Case cases[] = {
      {0, "0 B"},
      {-5, "-5 B"},
      {1023, "1023 B"},
      {1024, "1 KB"},
      {1536, "2 KB"},
      {2560, "2 KB"},
      {1048575, "1024 KB"},
      {1048576, "1.0 MB"},
      {1572864, "1.5 MB"},
      {10 * 1048576 + 52429, "10.1 MB"},
      {INT64_MAX, "8796093022208.0 MB"},
  };
  for (const auto& c : cases) EXPECT_EQ(humanBytes(c.count), c.text) << c.count;
}

// Numbers are formatted with a full stop whatever the process locale says.
TEST(HumanBytes, IgnoresTheProcessLocale) {
  // Copied into a string because later setlocale calls may overwrite the text the returned pointer
  // refers to.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  bool switched = false;
  for (const char* name :
       {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "ru_RU.UTF-8"}) {
    if (std::setlocale(LC_ALL, name) != nullptr) {
      switched = true;
      break;
    }
  }
  // Leaving the test here skips the restoring call below, but a setlocale call that returns null
  // has changed nothing.
  ASSERT_TRUE(switched) << "no locale with a decimal comma is installed "
                           "(scripts/setup generates de_DE.UTF-8)";
  // Both texts are made while the comma locale is active; the old locale returns before the
  // comparisons, whatever their outcome.
  const std::string text = humanBytes(1572864);
  const std::string seconds = formatFixed(2.25, 1);
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(text, "1.5 MB");
  EXPECT_EQ(seconds, "2.2");
}

TEST(FormatFixed, Renderings) {
  EXPECT_EQ(formatFixed(0, 1), "0.0");
  EXPECT_EQ(formatFixed(1.25, 1), "1.2");  // exact tie, rounded to even as printf does
  EXPECT_EQ(formatFixed(14.96, 1), "15.0");
  EXPECT_EQ(formatFixed(-0.5, 1), "-0.5");
  EXPECT_EQ(formatFixed(1234.5678, 0), "1235");
}

TEST(FormatIntervalTest, ShortestExactFormWithADecimal) {
  // Whole numbers gain ".0", and neither 0.0001 nor 100000 slips into exponent notation.
  const std::pair<double, std::string> cases[] = {
      {1.1, "1.1"}, {2, "2.0"}, {0.05, "0.05"}, {0.0001, "0.0001"}, {100000, "100000.0"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(formatInterval(seconds), text);
}

TEST(DecodeUtf8Lossy, ReplacesIllFormedSequences) {
  struct Case {
    Bytes bytes;
    std::string text;
  };
  // One U+FFFD (EF BF BD) replaces each longest piece that could still have begun a valid
  // sequence. E2 82 is such a piece and gives one; A0 may not follow ED, so ED A0 80 gives three.
  // The expected literals are split because a hex escape would take in a following letter such as
  // the 'a' of "ab".
  const Case cases[] = {
      {{'S', 'T', 'C', 'P'}, "STCP"},
      {{0xC3, 0xA9, 'a', 'b'},
       "\xC3\xA9"
       "ab"},
      {{'A', 0xFF, 'B', 'C'},
       "A\xEF\xBF\xBD"
       "BC"},
      {{0xE2, 0x82, 'A', 'B'},
       "\xEF\xBF\xBD"
       "AB"},  // truncated sequence: one replacement
      {{0xED, 0xA0, 0x80, 'A'},
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
       "A"},  // surrogate
      {{0xF0, 0x9F, 0x98}, "\xEF\xBF\xBD"},
      {{0xC0, 0xAF}, "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong
  };
  for (const auto& c : cases) EXPECT_EQ(decodeUtf8Lossy(c.bytes), c.text) << hex(c.bytes, 8);
}

TEST(EscapeControls, WritesControlCharactersAsJsonDoes) {
  // The length 19 is given because the text contains a NUL, where the constructor from a plain
  // pointer would stop. The lone 0xC2 at the end of a later row is no control character and passes
  // through unchanged.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain text, 12:00 [serve] é", "plain text, 12:00 [serve] é"},
      {"a\r\nb\tc\b\f", "a\\r\\nb\\tc\\b\\f"},
      {std::string("nul\0esc\x1b[2Jus\x1f del\x7f", 19),
       "nul\\u0000esc\\u001b[2Jus\\u001f del\\u007f"},
      {"c1 \xc2\x85 \xc2\x9b", "c1 \\u0085 \\u009b"},
      // The ends of the C1 range, and the characters just outside it.
      {"\xc2\x80|\xc2\x9f", "\\u0080|\\u009f"},
      {"~ \xc2\xa0 \xc2", "~ \xc2\xa0 \xc2"},
      {"", ""},
  };
  for (const auto& [text, escaped] : cases) {
    EXPECT_EQ(escapeControls(text), escaped) << escaped;
    EXPECT_EQ(hasControls(text), escaped != text) << escaped;
  }
}

// Whatever a request or a peer sends, its text takes a bounded part of a log
// line, cut between characters and never inside a code point.
TEST(LoggedText, CutsOutsideTextToABoundedLength) {
  // 1 + 2 * 1000 = 2,001 bytes that count as one character, so a limit of 10 characters alone
  // would let them all through. The expected result keeps the e and 19 marks, 20 code points,
  // which shows a second bound at work.
  std::string marks = "e";
  for (int i = 0; i < 1000; ++i) marks += "\xCC\x81";  // U+0301, one character in all
  std::string nineteenMarks = "e";
  for (int i = 0; i < 19; ++i) nineteenMarks += "\xCC\x81";
  struct Case {
    std::string what;
    std::string text;
    std::size_t characters;
    std::string logged;
  };
  // The size in brackets is that of the whole original text. "a\nb\x1b[2Jc" is 8 bytes, and its
  // limit of 3 is counted before escaping, so the line break uses up one character although it is
  // written as two.
  const Case cases[] = {
      {"short", "http://localhost", 100, "http://localhost"},
      {"exactly the count", std::string(100, 'A'), 100, std::string(100, 'A')},
      {"longer", std::string(16000, 'A'), 100, std::string(100, 'A') + "… (16,000 bytes)"},
      {"escaped after the cut", "a\nb\x1b[2Jc", 3, "a\\nb… (8 bytes)"},
      {"characters of two bytes", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 3,
       "\xC3\xA9\xC3\xA9\xC3\xA9… (8 bytes)"},
      {"one character of many code points", marks, 10, nineteenMarks + "… (2,001 bytes)"},
      {"none", "", 100, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(loggedText(c.text, c.characters), c.logged) << c.what;
  EXPECT_EQ(loggedText(std::string(120, 'x')), std::string(100, 'x') + "… (120 bytes)");
}

TEST(GroupedDigits, CommasBetweenGroupsOfThree) {
  // The sign is not counted as a digit: -999 gets no comma.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0"},          {999, "999"},           {1000, "1,000"}, {4211, "4,211"},
      {-1234, "-1,234"}, {1234567, "1,234,567"}, {-999, "-999"},  {100000, "100,000"},
  };
  for (const auto& [count, text] : cases) EXPECT_EQ(groupedDigits(count), text) << count;
}

}  // namespace
}  // namespace vellastra
