/*
 * Checks the conversion between a session and its JSON object in both directions. A bare session
 * and a filled one from full() are encoded, and the filled one is decoded again, both directly and
 * through serialised text. Hand-written JSON then shows what the decoder tolerates and what it
 * refuses.
 */
#include "core/sessions/session_json.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vellastra {
namespace {

SessionInfo full() {
  return SessionInfo{.name = "a_0012.xrz",
                     .bytes = 1234,
                     .date = "12/05/2024",
                     .time = "10:31:07",
                     .laps = 12,
                     .bestLapNumber = 7,
                     .bestLap = "00:48.123",
                     .track = "North, Loop",
                     .driver = "Zoë",
                     .vehicle = "K1",
                     .championship = "Club"};
}

TEST(SessionInfoJson, WritesOnlyPresentKeysAndReadsThemBack) {
  EXPECT_EQ(toJson(SessionInfo{"a_1.xrz"}), nlohmann::json({{"name", "a_1.xrz"}}));

  const nlohmann::json j = toJson(full());
  EXPECT_EQ(j.size(), 11u);
  EXPECT_EQ(j["bytes"], 1234);
  EXPECT_EQ(j["bestLapNumber"], 7);
  EXPECT_EQ(j["track"], "North, Loop");
  EXPECT_FALSE(j.contains("sequence"));
  EXPECT_EQ(sessionInfoFromJson(j), full());
  // The detour through text changes the number type: the parser stores a non-negative integer such
  // as 1234 as unsigned, so the decoder has to accept that form too.
  EXPECT_EQ(sessionInfoFromJson(nlohmann::json::parse(j.dump())), full());
}

TEST(SessionInfoJson, DecodingNeedsANameAndIgnoresUnknownKeys) {
  auto decoded = sessionInfoFromJson(
      nlohmann::json::parse(R"({"name":"a_1.xrz","laps":3,"colour":"red","track":null})"));
  SessionInfo expected{"a_1.xrz"};
  expected.laps = 3;
  EXPECT_EQ(decoded, expected);
  EXPECT_FALSE(decoded.track);

  // Each text is valid JSON, so the exception has to come from the decoder. 18446744073709551615
  // is 2^64 - 1, which the parser holds as unsigned but a signed 64-bit size cannot.
  const char* rejected[] = {
      R"({"bytes":12})",
      R"({"name":null})",
      R"({"name":12})",
      R"({"name":"a_1.xrz","bytes":"12"})",
      R"({"name":"a_1.xrz","bytes":12.5})",
      R"({"name":"a_1.xrz","bytes":18446744073709551615})",
      R"({"name":"a_1.xrz","driver":7})",
      R"(["a_1.xrz"])",
  };
  for (const char* text : rejected) {
    EXPECT_THROW(sessionInfoFromJson(nlohmann::json::parse(text)), std::invalid_argument) << text;
  }
}

}  // namespace
}  // namespace vellastra
