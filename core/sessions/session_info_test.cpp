/*
 * Pins down which file names are accepted, what number a name yields and when two sessions are
 * equal. The first two tests walk tables of cases, with limits tried from both sides; the equality
 * test changes one field at a time in a fully filled session.
 */
#include "core/sessions/session_info.h"

#include <gtest/gtest.h>

#include <regex>

namespace vellastra {
namespace {

TEST(SessionFileName, AcceptsOnlyThePattern) {
  // The longest stem allowed; the table also tries it with one more character, which must fail.
  const std::string stem64(64, 'a');
  struct Case {
    std::string name;
    bool accepted;
  } cases[] = {
      {"a_0001.xrz", true},
      {"A_0001.XRZ", true},
      {"b-2.Xrk", true},
      {"x.drk", true},
      {stem64 + ".xrz", true},
      {stem64 + "a.xrz", false},
      {"a.b.xrz", false},
      {".xrz", false},
      {"a_0001.xrz ", false},
      {" a_0001.xrz", false},
      {"a_0001.xrz\n", false},
      {"a_0001.txt", false},
      {"a_0001.xrzz", false},
      {"a_0001xrz", false},
      {"a 1.xrz", false},
      {"é.xrz", false},
      {"../a.xrz", false},
      {"", false},
      {std::string("a\0.xrz", 6), false},
  };
  // Each name goes through the function and the regular expression, so neither can change alone
  // unnoticed. Without icase "A_0001.XRZ" would fail here.
  const std::regex pattern(sessionFilePattern, std::regex::ECMAScript | std::regex::icase);
  for (const Case& c : cases) {
    EXPECT_EQ(isSessionFileName(c.name), c.accepted) << c.name;
    EXPECT_EQ(std::regex_match(c.name, pattern), c.accepted) << "pattern: " << c.name;
  }
}

// The stray byte's literal is written in two parts because "\xff2" would be read as one longer hex
// escape. That case gives 12: the bad byte is passed over and the digits on both sides join.
TEST(SessionInfo, SequenceJoinsTheDigitsOfTheFirstPiece) {
  struct Case {
    std::string name;
    std::int64_t sequence;
  } cases[] = {
      {"a_0012.xrz", 12},
      {"b2_07.xrk", 207},
      {"abc.drk", -1},
      {"..a1.b2", 1},  // empty pieces are dropped
      {"...", -1},
      {"", -1},
      {"a_0.xrz", 0},
      {"1234567890123456789012345.xrz", -1},    // 25 digits overflow
      {"0000000000000000000000000007.xrz", 7},  // leading zeros do not
      {"s9223372036854775807.xrz", INT64_MAX},
      {"s9223372036854775808.xrz", -1},
      {"a_\u0663.xrz", -1},   // ARABIC-INDIC DIGIT THREE
      {"a_1\u00B2.xrz", -1},  // SUPERSCRIPT TWO
      {"a_\uFF11.xrz", -1},   // FULLWIDTH DIGIT ONE
      {std::string("a_1\xff"
                   "2.xrz"),
       12},  // a stray byte is no digit
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SessionInfo{c.name}.sequence(), c.sequence) << c.name;
  }
}

// Sets every field, so that a test can alter one and know that nothing else makes the difference.
SessionInfo fullSession() {
  SessionInfo info;
  info.name = "a_0012.xrz";
  info.bytes = 1234;
  info.date = "12/05/2024";
  info.time = "10:31:07";
  info.laps = 12;
  info.bestLapNumber = 7;
  info.bestLap = "00:48.123";
  info.track = "North, Loop";
  info.driver = "Zoë";
  info.vehicle = "K1";
  info.championship = "Club";
  return info;
}

TEST(SessionInfo, EqualityIsCanonicalAndFieldWise) {
  SessionInfo composed = fullSession();
  SessionInfo decomposed = fullSession();
  // An e followed by a combining diaeresis: other bytes than the "Zoë" of fullSession(), but the
  // same text once composed.
  decomposed.driver = "Zoe\u0308";
  EXPECT_EQ(composed, decomposed);

  SessionInfo otherDriver = fullSession();
  otherDriver.driver = "Zoe";
  EXPECT_NE(composed, otherDriver);

  SessionInfo emptyTrack = fullSession();
  // A track that is present but empty is not the same as no track, while two absent ones are
  // equal.
  emptyTrack.track = "";
  SessionInfo noTrack = fullSession();
  noTrack.track.reset();
  EXPECT_NE(emptyTrack, noTrack);
  EXPECT_EQ(noTrack, noTrack);

  SessionInfo otherSize = fullSession();
  otherSize.bytes = 1235;
  EXPECT_NE(composed, otherSize);
  SessionInfo otherName = fullSession();
  otherName.name = "A_0012.xrz";
  EXPECT_NE(composed, otherName);
}

}  // namespace
}  // namespace vellastra
