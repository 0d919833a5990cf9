/*
 * Drives the process-wide log through its public functions and reads the result back by three
 * routes: a LogCapture, a console writer and the log file itself. The log's state is shared by the
 * whole process, so a test that changes verbose or the console writer puts it back before it ends.
 * A file set by logToFile stays in use after its test, so the tests that read a file first point
 * the log at a path of their own. Expected sizes are counted in bytes, so a change to the line
 * format means recounting them.
 */
#include "core/base/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace vellastra {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the byte counts exact. A file that cannot be opened reads as empty text, so a
// missing log shows up as a size mismatch.
std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces what the file held. The filler has no line feed, so a line the log appends starts right
// after the last 'x', at offset `size`.
void writeFile(const fs::path& file, std::size_t size) {
  std::ofstream out(file, std::ios::binary);
  out << std::string(size, 'x');
}

// "HH:mm:ss " followed by `body`.
bool isTimedLine(std::string_view line, std::string_view body) {
  // 9 is the length of "HH:mm:ss ". The size is compared first because substr(9) throws on a line
  // shorter than that.
  if (line.size() != 9 + body.size() || line.substr(9) != body) return false;
  for (std::size_t i : {0, 1, 3, 4, 6, 7}) {
    if (line[i] < '0' || line[i] > '9') return false;
  }
  return line[2] == ':' && line[5] == ':' && line[8] == ' ';
}

// "2026-12-21T09:14:03+01:00 " followed by `body`, as the log file writes it.
bool isStampedLine(std::string_view line, std::string_view body) {
  // Compiled once, on first use. 26 characters: 10 of date, the "T", 8 of time, 6 of offset and
  // the space. As above, the size test has to come before the substr calls.
  static const std::regex stamp(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}[+-]\d{2}:\d{2} )");
  return line.size() == 26 + body.size() && line.substr(26) == body &&
         std::regex_match(std::string(line.substr(0, 26)), stamp);
}

// Gives each test a folder named after the process and the test, so that runs side by side do not
// share files. SetUp clears leftovers but does not create the folder: a test makes it itself or
// leaves that to logToFile.
class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("vellastra-log-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path folder_;
};

TEST(Log, DebugOnlyWhenVerbose) {
  LogCapture capture;
  Log::verbose = false;
  Log::debug("device", "hidden line");
  EXPECT_FALSE(capture.contains("hidden line"));
  Log::verbose = true;
  Log::debug("device", "shown line");
  // The flag is global; left on, it would let debug lines through in later tests.
  Log::verbose = false;
  EXPECT_EQ(capture.lines(), std::vector<std::string>{"[device] shown line"});
}

TEST(Log, InfoAndWarnLines) {
  LogCapture capture;
  Log::info("serve", "listening");
  // An empty message still gives a line, with the prefix and its trailing space.
  Log::warn("list", "");
  Log::warn("keepalive", "no reply");
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{"[serve] listening", "[list] WARNING: ",
                                                       "[keepalive] WARNING: no reply"}));
  EXPECT_EQ(capture.count("WARNING: "), 2u);
  EXPECT_FALSE(capture.contains("absent"));
}

// A capture is registered by address, so the destructor has to take it out of the log's list;
// otherwise the second line would be recorded into a dead object. The outer capture sees both
// lines, which shows that only the inner one was removed.
TEST(Log, CaptureEndsWithItsLife) {
  LogCapture outer;
  {
    LogCapture inner;
    Log::info("app", "both");
    EXPECT_TRUE(inner.contains("both"));
  }
  Log::info("app", "outer only");
  EXPECT_EQ(outer.count("[app] "), 2u);
}

TEST(Log, ConsoleWriterTakesTheStandardErrorLinesUntilGivenBack) {
  std::vector<std::string> written;
  Log::writeConsoleWith([&](std::string_view line) { written.emplace_back(line); });
  Log::info("app", "to the console");
  // The writer refers to the local `written`, so it must be handed back before this function
  // returns.
  Log::writeConsoleWith({});
  Log::info("app", "to standard error again");
  ASSERT_EQ(written.size(), 1u);
  // ASSERT rather than EXPECT, since the next check cuts off the last character and relies on it
  // being the line feed.
  ASSERT_TRUE(written[0].ends_with("\n"));
  EXPECT_TRUE(isTimedLine(std::string_view(written[0]).substr(0, written[0].size() - 1),
                          "[app] to the console"))
      << written[0];
}

TEST(Log, LocalTimestampCarriesTheDateAndTheOffset) {
  struct Case {
    long offsetSeconds;
    const char* expected;
  };
  // The offset is split on its absolute value and the sign added afterwards: -16200 s is 270
  // minutes, so 4 h 30 and "-04:30"; 20700 s is 345 minutes, so "+05:45".
  const Case cases[] = {
      {3600, "2026-03-05T09:04:03+01:00"},   {0, "2026-03-05T09:04:03+00:00"},
      {-16200, "2026-03-05T09:04:03-04:30"}, {20700, "2026-03-05T09:04:03+05:45"},
      {-36000, "2026-03-05T09:04:03-10:00"},
  };
  for (const auto& c : cases) {
    std::tm local{};
    // tm_year counts from 1900 and tm_mon from 0, so 126 and 2 are March 2026. The one-digit
    // fields check the padding to two digits.
    local.tm_year = 126;
    local.tm_mon = 2;
    local.tm_mday = 5;
    local.tm_hour = 9;
    local.tm_min = 4;
    local.tm_sec = 3;
    local.tm_gmtoff = c.offsetSeconds;
    EXPECT_EQ(localTimestamp(local), c.expected) << c.offsetSeconds;
  }
}

// The file's lines carry the date and offset; standard error keeps the time of day.
TEST_F(LogFileTest, CreatesTheFolderAndWritesStampedLines) {
  const fs::path file = folder_ / "Library" / "Logs" / "Vellastra.log";
  std::vector<std::string> console;
  Log::writeConsoleWith([&](std::string_view line) { console.emplace_back(line); });
  Log::logToFile(file, 2097152);
  Log::info("app", "first");
  Log::warn("app", "two\nlines");
  Log::writeConsoleWith({});
  const std::string text = readFile(file);
  // 26 + 11 + 1 bytes for the first line and 26 + 25 + 1 for the second, whose inner line feed is
  // written as the two characters "\n". The fixed offsets below follow from this: the second line
  // starts at 38.
  ASSERT_EQ(text.size(), 90u) << text;
  EXPECT_TRUE(isStampedLine(text.substr(0, 37), "[app] first")) << text;
  EXPECT_EQ(text[37], '\n');
  EXPECT_TRUE(isStampedLine(text.substr(38, 51), "[app] WARNING: two\\nlines")) << text;
  EXPECT_EQ(text.back(), '\n');
  ASSERT_EQ(console.size(), 2u);
  EXPECT_TRUE(isTimedLine(console[0], "[app] first\n")) << console[0];
}

// A message quoting the logger or a request cannot end its line, nor retitle
// or clear the terminal the log is shown on.
TEST(Log, ControlCharactersInMessagesAreEscaped) {
  std::vector<std::string> written;
  Log::writeConsoleWith([&](std::string_view line) { written.emplace_back(line); });
  LogCapture capture;
  Log::warn("device", "HELLO was answered with \x1b]0;owned\x07\x1b[2J\r\nfake line");
  Log::writeConsoleWith({});
  const std::string escaped =
      "[device] WARNING: HELLO was answered with \\u001b]0;owned\\u0007\\u001b[2J\\r\\nfake line";
  EXPECT_EQ(capture.lines(), std::vector<std::string>{escaped});
  ASSERT_EQ(written.size(), 1u);
  // substr(9) drops the time of day, which differs from run to run.
  EXPECT_EQ(written[0].substr(9), escaped + "\n");
}

// At start-up a file beyond the limit is started afresh; one within it is
// appended to, and moves aside once the next line would pass the limit.
TEST_F(LogFileTest, KeepsOrStartsAfreshBySize) {
  fs::create_directories(folder_);
  enum class Old { appendedTo, movedAside, gone };
  struct Case {
    std::size_t size;
    Old old;
  };
  // The line logged below takes 41 bytes: 26 of stamp, 14 of "[app] appended" and the line feed.
  // From 2097152 - 41 it ends exactly on the limit and is appended; one byte more and the file
  // moves aside. A file of exactly 2097152 survives the check at opening but has no room for the
  // line, while 2097153 is removed at opening.
  const Case cases[] = {{3 * 1048576, Old::gone},        {1048576, Old::appendedTo},
                        {2097152 - 41, Old::appendedTo}, {2097152 - 40, Old::movedAside},
                        {2097152, Old::movedAside},      {2097153, Old::gone}};
  for (const auto& c : cases) {
    const fs::path file = folder_ / ("log-" + std::to_string(c.size));
    writeFile(file, c.size);
    Log::logToFile(file, 2097152);
    Log::info("app", "appended");
    const std::string text = readFile(file);
    const std::size_t kept = c.old == Old::appendedTo ? c.size : 0;
    EXPECT_EQ(text.size(), kept + 41) << c.size;
    // 25 skips the stamp without its space, which the expected text includes.
    EXPECT_EQ(text.substr(kept + 25), " [app] appended\n") << c.size;
    const fs::path previous = Log::previousLogFile(file);
    EXPECT_EQ(fs::exists(previous), c.old == Old::movedAside) << c.size;
    if (c.old == Old::movedAside) {
      EXPECT_EQ(fs::file_size(previous), c.size);
    }
  }
}

// However long the process runs and whatever it logs, the file stays within
// its limit, and the lines before the last move are beside it.
TEST_F(LogFileTest, MovesAsideWhenTheFileWouldPassItsLimitWhileRunning) {
  const fs::path file = folder_ / "Vellastra.log";
  constexpr std::int64_t limit = 1000;
  Log::logToFile(file, limit);
  std::vector<std::string> bodies;
  for (int i = 0; i < 100; ++i) {
    // Counting from 1000 keeps each number at four digits and so each line at 42 bytes. 23 lines
    // make 966 bytes and a 24th would make 1008, so the file moves aside after every 23.
    bodies.push_back("[app] line " + std::to_string(1000 + i));
    Log::info("app", "line " + std::to_string(1000 + i));
    ASSERT_LE(fs::file_size(file), static_cast<std::uintmax_t>(limit)) << i;
  }
  const fs::path previous = Log::previousLogFile(file);
  EXPECT_EQ(previous, folder_ / "Vellastra.log.1");
  ASSERT_TRUE(fs::exists(previous));
  EXPECT_LE(fs::file_size(previous), static_cast<std::uintmax_t>(limit));

  // The two files hold the latest lines, in order, with none lost in between.
  std::istringstream text(readFile(previous) + readFile(file));
  std::vector<std::string> lines;
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  // More lines than one file can hold, so both files must have contributed: 100 lines leave 23 in
  // the previous file and 8 in the current one.
  ASSERT_GT(lines.size(), static_cast<std::size_t>(limit / 42));  // lines of 42 bytes
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Aligned from the end: with 31 lines left, lines[0] must be bodies[69].
    EXPECT_TRUE(isStampedLine(lines[i], bodies[bodies.size() - lines.size() + i])) << lines[i];
  }
}

// When the open fails, logToFile returns before it touches the log's state, so logging goes on as
// it was set up before the call.
TEST_F(LogFileTest, UnopenableFileKeepsTheLogRunning) {
  fs::create_directories(folder_ / "a-folder");
  Log::logToFile(folder_ / "a-folder", 2097152);  // a folder cannot be opened for writing
  LogCapture capture;
  Log::info("app", "still logging");
  EXPECT_TRUE(capture.contains("still logging"));
}

TEST_F(LogFileTest, LinesFromManyThreadsStayWhole) {
  const fs::path file = folder_ / "threads.log";
  // 800 lines of 132 bytes come to 105600, far below the limit, so nothing moves aside and one
  // file holds them all.
  Log::logToFile(file, 2097152);
  constexpr int threads = 4, lines = 200;
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t) {
    // `t` is captured by value because the loop changes it while the threads run.
    writers.emplace_back([t] {
      for (int i = 0; i < lines; ++i) {
        Log::info("t" + std::to_string(t), std::string(100, static_cast<char>('a' + t)));
      }
    });
  }
  for (auto& writer : writers) writer.join();

  std::istringstream text(readFile(file));
  int count = 0;
  for (std::string line; std::getline(text, line); ++count) {
    ASSERT_GT(line.size(), 29u) << line;
    // After the 26 characters of stamp come "[t" and then the thread's digit, at index 28. The
    // rest must be that thread's own letter, so two lines mixed together would not match.
    const int thread = line[28] - '0';
    ASSERT_TRUE(isStampedLine(line, "[t" + std::to_string(thread) + "] " +
                                        std::string(100, static_cast<char>('a' + thread))))
        << line;
  }
  EXPECT_EQ(count, threads * lines);
}

}  // namespace
}  // namespace vellastra
