/*
 * Drives ThrottledLog with a clock moved by hand and compares the lines that LogCapture collects.
 * Time stands still between calls to advance, so intervals end at exact moments and no test has to
 * sleep. Moving the clock writes nothing by itself; a count appears at the next warn or
 * writePassed.
 */
#include "core/base/throttled_log.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/base/log.h"

namespace vellastra {
namespace {

using namespace std::chrono_literals;

// A clock that moves only when told to.
class ScriptedClock {
 public:
  // The returned function points to this object, so the clock must outlive the log that calls it.
  // The tests declare the clock first, which destroys it last.
  std::function<Clock::time_point()> function() {
    return [this] { return now_; };
  }
  void advance(Clock::duration step) { now_ += step; }

 private:
  Clock::time_point now_ = Clock::time_point() + 1000h;
};

// An interval of exactly 60.0 is also what makes the summaries say "the last minute".
ThrottledLog::Settings settingsOn(ScriptedClock& clock, std::size_t keys = 64) {
  return {60.0, keys, clock.function()};
}

TEST(ThrottledLog, OneLinePerKindAndKeyInAnIntervalThenTheCount) {
  ScriptedClock clock;
  ThrottledLog log("serve", settingsOn(clock));
  LogCapture capture;
  // Of these 4,212 calls the first is written and 4,211 are held back.
  for (int i = 0; i < 4212; ++i) log.warn("no-origin", "", "refused /sessions: no Origin header");
  log.warn("origin", "https://evil.example", "refused GET / from https://evil.example");
  log.warn("origin", "https://other.example", "refused GET / from https://other.example");
  // The key repeats that of an earlier warning, but the kind differs, so the line is written.
  log.warn("host", "https://evil.example", "refused GET /: Host evil is not this helper");
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                 "[serve] WARNING: refused /sessions: no Origin header",
                                 "[serve] WARNING: refused GET / from https://evil.example",
                                 "[serve] WARNING: refused GET / from https://other.example",
                                 "[serve] WARNING: refused GET /: Host evil is not this helper",
                             }));
  // The clock has not moved since the intervals began, so the full 60 seconds are left.
  EXPECT_EQ(log.writePassed(), 60.0);

  clock.advance(59s);
  log.warn("no-origin", "", "refused /sessions/a: no Origin header");
  // A held back line does not prolong its interval: 60 - 59 = 1 second remains.
  EXPECT_EQ(log.writePassed(), 1.0);
  EXPECT_EQ(capture.lines().size(), 4u);

  // Only the interval with lines held back has a count to write.
  clock.advance(1s);
  // At 60 s the end equals the present time and counts as passed. All four intervals are removed,
  // three of them without a line.
  EXPECT_EQ(log.writePassed(), std::nullopt);
  ASSERT_EQ(capture.lines().size(), 5u);
  // The call at 59 s raised the count from 4,211 to 4,212. Its own text, with /sessions/a, is
  // lost, because the summary repeats the interval's first message.
  EXPECT_EQ(capture.lines()[4],
            "[serve] WARNING: refused /sessions: no Origin header …and 4,212 more like it in the "
            "last minute");

  // The next line of the kind starts an interval of its own.
  log.warn("no-origin", "", "refused /sessions: no Origin header");
  EXPECT_EQ(capture.lines().size(), 6u);
  EXPECT_EQ(log.writePassed(), 60.0);
}

TEST(ThrottledLog, TheCountOfAPassedIntervalComesBeforeTheNextLine) {
  ScriptedClock clock;
  // Half a second is worded as "the last 0.5 s". This test never calls writePassed; the third warn
  // writes the count itself before its own line.
  ThrottledLog log("serve", {0.5, 64, clock.function()});
  LogCapture capture;
  log.warn("host", "evil", "refused: Host evil");
  log.warn("host", "evil", "refused: Host evil");
  clock.advance(500ms);
  log.warn("host", "evil", "refused: Host evil again");
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                 "[serve] WARNING: refused: Host evil",
                                 "[serve] WARNING: refused: Host evil …and 1 more like it in the "
                                 "last 0.5 s",
                                 "[serve] WARNING: refused: Host evil again",
                             }));
}

// Keys that change with every request cannot bring the flood back: once the
// table is full, the new keys of a kind share one interval.
TEST(ThrottledLog, NewKeysShareAnIntervalOnceEveryKeyIsTaken) {
  ScriptedClock clock;
  ThrottledLog log("serve", settingsOn(clock, 2));
  LogCapture capture;
  // Origins 0 and 1 take the two keys. Origin 2 starts the shared interval of its kind and is
  // written; 3 to 999 fall into it, 997 in all.
  for (int i = 0; i < 1000; ++i) {
    const std::string origin = "https://" + std::to_string(i) + ".example";
    log.warn("origin", origin, "refused from " + origin);
  }
  // The shared interval belongs to one kind, so a flood of origins does not silence the first
  // "host" line; the second is counted.
  log.warn("host", "a", "refused: Host a");
  log.warn("host", "b", "refused: Host b");
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                 "[serve] WARNING: refused from https://0.example",
                                 "[serve] WARNING: refused from https://1.example",
                                 "[serve] WARNING: refused from https://2.example",
                                 "[serve] WARNING: refused: Host a",
                             }));
  clock.advance(60s);
  log.writePassed();
  EXPECT_TRUE(capture.contains("refused from https://2.example …and 997 more like it"));
  EXPECT_TRUE(capture.contains("refused: Host a …and 1 more like it"));
  // Four first lines and two counts. The intervals of origins 0 and 1 held nothing back and end
  // silently.
  EXPECT_EQ(capture.lines().size(), 6u);
}

TEST(ThrottledLog, KeysAreComparedByTheirFirstBytesOnly) {
  ScriptedClock clock;
  ThrottledLog log("serve", settingsOn(clock));
  LogCapture capture;
  const std::string start(ThrottledLog::keyBytes, 'A');
  // The digit is byte 257 of the key, just past the part that is compared, so the second call
  // counts as a repeat.
  log.warn("path", start + "1", "first");
  log.warn("path", start + "2", "second");
  EXPECT_EQ(capture.lines(), std::vector<std::string>{"[serve] WARNING: first"});
}

TEST(ThrottledLog, AnIntervalOfZeroWritesEveryLine) {
  ThrottledLog log("serve", {0.0, 64, Clock::now});
  LogCapture capture;
  for (int i = 0; i < 3; ++i) log.warn("no-origin", "", "refused");
  EXPECT_EQ(capture.count("[serve] WARNING: refused"), 3u);
  // No entry is stored when the interval is zero, so there is nothing to wait for.
  EXPECT_EQ(log.writePassed(), std::nullopt);
}

// Lines set off on many threads at once are each either written or counted.
TEST(ThrottledLog, NoLineIsLostBetweenThreads) {
  ScriptedClock clock;
  ThrottledLog log("serve", settingsOn(clock));
  LogCapture capture;
  std::vector<std::thread> threads;
  // 4 * 1000 = 4,000 calls, of which one is written and 3,999 are counted, whichever thread comes
  // first. The writePassed calls in between find nothing passed, as the clock stands still.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        log.warn("no-origin", "", "refused");
        log.writePassed();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // ScriptedClock has no lock of its own, so it may be moved only once the threads that read it
  // have been joined.
  clock.advance(60s);
  log.writePassed();
  EXPECT_EQ(capture.lines(),
            (std::vector<std::string>{
                "[serve] WARNING: refused",
                "[serve] WARNING: refused …and 3,999 more like it in the last minute"}));
}

}  // namespace
}  // namespace vellastra
