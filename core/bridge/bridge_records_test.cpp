/*
 * Compares what the encodeJson overloads and SessionsJsonWriter produce with written-out JSON, so
 * that key order, escapes and number formatting are all held fixed. Bodies are built directly or
 * through workBodyOf, errorBodyFor and busyErrorBody, with times offset from one start instead of
 * real waiting. The test of translated errors switches the language of the whole process through
 * speakForTesting and sets it back at its end, since tests run later in the same process would
 * inherit it.
 */
#include "core/bridge/bridge_records.h"

#include <gtest/gtest.h>

#include <cstdint>

#include <nlohmann/json.hpp>

#include "core/base/text.h"
#include "core/base/translation_testing.h"
#include "core/link/device_connection.h"
#include "core/link/device_error.h"
#include "core/sessions/session_json.h"

namespace vellastra {
namespace {

TEST(BridgeJsonTest, StatusBodyMatchesTheExampleByteForByte) {
  const StatusBody body{
      "app", DeviceSighting("10.0.0.1", "10.0.0.2", true, KeepaliveState::answering, std::nullopt),
      false, std::nullopt, std::nullopt};
  // The version is written from linkVersion, so this text and the one with the transfer have to
  // change along with it.
  EXPECT_EQ(encodeJson(body),
            R"({"api":1,"app":"kartsync","busy":false,"device":{"address":"10.0.0.1","found":true,)"
            R"("keepalive":"answering","onDeviceNetwork":true,"thisMac":"10.0.0.2"},"kind":"app",)"
            R"("version":"1.1.1"})");
}

TEST(BridgeJsonTest, ErrorBodyWithoutAdviceMatchesTheExample) {
  EXPECT_EQ(
      encodeJson(busyErrorBody()),
      R"({"error":"busy","message":"The helper is still busy with the MyChron. Try again in a moment."})");
}

TEST(BridgeJsonTest, AbsentOptionalsLeaveTheirKeysOut) {
  const DeviceSighting bare("10.0.0.1", std::nullopt, false, KeepaliveState::notChecked,
                            std::nullopt);
  EXPECT_EQ(
      encodeJson(bare),
      R"({"address":"10.0.0.1","found":false,"keepalive":"not-checked","onDeviceNetwork":false})");
  // An optional that holds false is not an absent one: toJson asks whether greeted is present, not
  // whether it is true, so the key is written.
  const DeviceSighting greeted("10.0.0.1", std::nullopt, false, KeepaliveState::silent, false);
  EXPECT_EQ(
      encodeJson(greeted),
      R"({"address":"10.0.0.1","found":false,"greeted":false,"keepalive":"silent","onDeviceNetwork":false})");
}

TEST(BridgeJsonTest, StatusCarriesTheTransferWhileADownloadRuns) {
  // No found value is passed in. It comes out true for a logger in use even though onDeviceNetwork
  // is false and thisMac is absent.
  const StatusBody body{
      "cli", DeviceSighting("10.0.0.1", std::nullopt, false, KeepaliveState::inUse, std::nullopt),
      true, TransferProgress{"a_0012.xrz", 4096, 65536}, std::nullopt};
  EXPECT_EQ(encodeJson(body),
            R"({"api":1,"app":"kartsync","busy":true,"device":{"address":"10.0.0.1","found":true,)"
            R"("keepalive":"in-use","onDeviceNetwork":false},"kind":"cli","transfer":)"
            R"({"name":"a_0012.xrz","received":4096,"total":65536},"version":"1.1.1"})");
}

// The work under way: its seconds to a tenth on the gate's clock, the step
// with its attempts while the client has one, and the time left while it
// waits to retry.
TEST(BridgeJsonTest, TheWorkShowsItsStepAndItsTimesInTenths) {
  // Every time below is an offset from this one reading of the clock, so the results do not depend
  // on how fast the test runs.
  const Clock::time_point began = Clock::now();
  const auto at = [&](double seconds) { return began + clockDuration(seconds); };
  LoggerWork work{UseKind::download, began, "page-1", std::nullopt, {}};
  // 0.04 times 10 is 0.4, which rounds to 0. The field is a double, so it is written as 0.0 and
  // not as 0.
  EXPECT_EQ(encodeJson(workBodyOf(work, at(0.04))),
            R"({"kind":"download","since":0.0,"ticket":"page-1"})");
  work.step = ClientStep{ClientPhase::reading, 1, 8, 0};
  work.stepSince = at(1);
  // 2.26 becomes 22.6, rounds to 23 and is shown as 2.3. It counts from the start of the work, not
  // from stepSince.
  EXPECT_EQ(encodeJson(workBodyOf(work, at(2.26))),
            R"({"attempt":1,"attempts":8,"kind":"download","phase":"reading","since":2.3,)"
            R"("ticket":"page-1"})");
  work = LoggerWork{UseKind::list, began, std::nullopt,
                    ClientStep{ClientPhase::waitingToRetry, 3, 8, 2}, at(10)};
  // The wait of 2 seconds began at 10, so at 10.5 there are 1.5 left, while since still counts
  // from the start and gives 10.5.
  EXPECT_EQ(encodeJson(workBodyOf(work, at(10.5))),
            R"({"attempt":3,"attempts":8,"kind":"list","phase":"waiting-to-retry","retryIn":1.5,)"
            R"("since":10.5})");
  // The wait ended at 12, so at 13 the remainder would be -1. The optional keeps a value of 0.0
  // instead of going empty, so the key stays in the JSON.
  EXPECT_EQ(workBodyOf(work, at(13)).retryIn, 0.0) << "never below nothing";
  const LoggerWork check{UseKind::check, began, std::nullopt, std::nullopt, {}};
  EXPECT_EQ(encodeJson(workBodyOf(check, at(1))), R"({"kind":"check","since":1.0})");
}

TEST(BridgeJsonTest, SolidusIsEscapedAndOtherTextStaysUtf8) {
  const ErrorBody body{"not-found", "No such endpoint. Try /status or /sessions.", std::nullopt};
  EXPECT_EQ(encodeJson(body),
            R"({"error":"not-found","message":"No such endpoint. Try \/status or \/sessions."})");
  const ErrorBody quoted{"internal", "Zoë said \"hi\"\n", std::nullopt};
  EXPECT_EQ(encodeJson(quoted), "{\"error\":\"internal\",\"message\":\"Zoë said \\\"hi\\\"\\n\"}");
}

TEST(BridgeJsonTest, InvalidUtf8GivesAnEmptyObject) {
  // The byte 0xff occurs in no UTF-8 text. One such string costs the whole object, the valid error
  // code included.
  const ErrorBody body{"internal", std::string("bad \xff byte"), std::nullopt};
  EXPECT_EQ(encodeJson(body), "{}");
  SessionsBody sessions;
  // 0xc3 opens a two-byte sequence that never ends. This goes through the writer, where add() only
  // notes the failure and finish() then drops the rows already written.
  sessions.sessions.push_back(SessionInfo{.name = "a_0001.xrz", .driver = std::string("\xc3")});
  EXPECT_EQ(encodeJson(sessions), "{}");
}

TEST(BridgeJsonTest, SessionsAreListedInOrderWithSortedKeys) {
  EXPECT_EQ(encodeJson(SessionsBody{}), R"({"sessions":[]})");
  SessionsBody body;
  // The name starting with b goes in first and has to stay first: keys are sorted within a
  // session, but the sessions themselves are not.
  body.sessions.push_back(SessionInfo{.name = "b_0002.xrk", .bytes = 10, .track = "Lonato/South"});
  body.sessions.push_back(SessionInfo{.name = "a_0001.xrz"});
  EXPECT_EQ(
      encodeJson(body),
      R"({"sessions":[{"bytes":10,"name":"b_0002.xrk","track":"Lonato\/South"},{"name":"a_0001.xrz"}]})");
}

// The sessions' JSON is written by hand, as the list is read; it must be the
// JSON library's text of the same sessions, escapes and all, except that DEL
// and the C1 controls are escaped too.
TEST(BridgeJsonTest, SessionsAreWrittenAsTheJsonLibraryWritesThem) {
  using namespace std::string_literals;
  // The s suffix makes this a std::string of full length. As a plain literal it would end at \0,
  // and the text after it would go untested.
  const std::string odd = "q\" b\\ s/ c\b\f\n\r\t \x01\x1f \0 Zoë 東 \xc2\xa0"s;
  const std::vector<SessionInfo> cases = {
      SessionInfo{.name = "a_0001.xrz"},
      SessionInfo{.name = "b_0002.xrk",
                  .bytes = INT64_MAX,
                  .date = odd,
                  .time = "12:00:00",
                  .laps = -3,
                  .bestLapNumber = 0,
                  .bestLap = "1:02.345",
                  .track = odd,
                  .driver = "Zoë",
                  .vehicle = "",
                  .championship = "Winter/Cup"},
  };
  // The same sessions take two routes: into one tree that the library dumps whole, and row by row
  // through the writer, whose commas and brackets are added by hand.
  nlohmann::json sessions = nlohmann::json::array();
  SessionsJsonWriter writer;
  for (const SessionInfo& info : cases) {
    sessions.push_back(toJson(info));
    writer.add(info);
  }
  std::string expected;
  // The library leaves a solidus as it is, so the expected text gets its backslashes here, by the
  // same rule the encoder follows.
  for (const char c : nlohmann::json{{"sessions", sessions}}.dump()) {
    if (c == '/') expected += '\\';
    expected += c;
  }
  EXPECT_EQ(writer.count(), 2);
  // finish() moves the text out of the writer, so it is called once, after the last add().
  EXPECT_EQ(writer.finish(), expected);

  SessionsJsonWriter controls;
  // These characters need an expected text of their own, as the library's dump() would leave them
  // unescaped. The bytes c2 85 and c2 9b are U+0085 and U+009B.
  controls.add(SessionInfo{.name = "a_0001.xrz", .track = "del\x7f c1\xc2\x85\xc2\x9b"});
  const std::string text = controls.finish();
  EXPECT_EQ(text, R"({"sessions":[{"name":"a_0001.xrz","track":"del\u007f c1\u0085\u009b"}]})");
  // Parsing gives the original bytes back: the escapes change how the text is spelled, not what it
  // says.
  EXPECT_EQ(nlohmann::json::parse(text)["sessions"][0]["track"], "del\x7f c1\xc2\x85\xc2\x9b");
  EXPECT_FALSE(hasControls(text));
}

TEST(BridgeJsonTest, LoggerErrorsCarryCodeMessageAndAdvice) {
  const DeviceError error = DeviceError::unexpected("The MyChron said something odd.");
  const ErrorBody body = errorBodyFor(error);
  EXPECT_EQ(body.error, "unexpected-reply");
  EXPECT_EQ(body.message, "The MyChron said something odd.");
  EXPECT_EQ(body.advice, error.advice());
  // Sorted keys put advice ahead of error and message, so the start of the text is enough to show
  // that it was encoded.
  EXPECT_TRUE(encodeJson(body).starts_with(R"({"advice":"The MyChron answered)"));
}

// The website translates an error by its code: the reply reads the same in
// every language, while the person at this computer reads the error in theirs.
TEST(BridgeJsonTest, ErrorRepliesStayEnglishWhileTheErrorIsShownInTheUsersLanguage) {
  // A function rather than one shared error, so that each error is built after the language has
  // been switched.
  const auto refused = [] {
    return DeviceError::unreachable(unreachableMessage(
        SocketError::connect(ECONNREFUSED, "Connection refused"), "127.0.0.1", 2000));
  };
  speakForTesting("C");
  const std::string english = encodeJson(errorBodyFor(refused()));
  EXPECT_EQ(refused().shown(), refused().description());
  EXPECT_EQ(refused().shownAdvice(), refused().advice());
  struct Case {
    const char* language;
    const char* shownStart;
  };
  for (const Case& c : {Case{"it", "127.0.0.1 ha rifiutato la connessione sulla porta 2000."},
                        Case{"de", "127.0.0.1 hat die Verbindung auf Port 2000 abgelehnt."}}) {
    speakForTesting(c.language);
    const DeviceError error = refused();
    // The encoded reply has to equal the English one byte for byte, while shown() of the very same
    // error is in the other language.
    EXPECT_EQ(encodeJson(errorBodyFor(error)), english) << c.language;
    EXPECT_TRUE(error.shown().starts_with(c.shownStart)) << error.shown();
    EXPECT_NE(error.shownAdvice(), error.advice()) << c.language;
  }
  speakForTesting("pseudo");
  // isPseudo turns down any letter outside the ⟦ ⟧ marks, so a part of the message that was joined
  // on untranslated would show up here.
  EXPECT_TRUE(isPseudo(refused().shown())) << refused().shown();
  EXPECT_TRUE(isPseudo(refused().shownAdvice())) << refused().shownAdvice();
  // The EXPECT checks above do not end the test when they fail, so this line is still reached and
  // the language reset.
  speakForTesting("C");
}

TEST(BridgeJsonTest, TransferProgressEncodesAllThreeFields) {
  // Zero counts are written like any others, since none of the three fields is optional.
  EXPECT_EQ(encodeJson(TransferProgress{"a_0001.xrz", 0, 0}),
            R"({"name":"a_0001.xrz","received":0,"total":0})");
}

}  // namespace
}  // namespace vellastra
