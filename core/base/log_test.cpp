#include "core/base/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace vellastra {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const fs::path& file, std::size_t size) {
  std::ofstream out(file, std::ios::binary);
  out << std::string(size, 'x');
}

// "HH:mm:ss " followed by `body`.
bool isTimedLine(std::string_view line, std::string_view body) {
  if (line.size() != 9 + body.size() || line.substr(9) != body) return false;
  for (std::size_t i : {0, 1, 3, 4, 6, 7}) {
    if (line[i] < '0' || line[i] > '9') return false;
  }
  return line[2] == ':' && line[5] == ':' && line[8] == ' ';
}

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
  Log::verbose = false;
  EXPECT_EQ(capture.lines(), std::vector<std::string>{"[device] shown line"});
}

TEST(Log, InfoAndWarnLines) {
  LogCapture capture;
  Log::info("serve", "listening");
  Log::warn("list", "");
  Log::warn("keepalive", "no reply");
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{"[serve] listening", "[list] WARNING: ",
                                                       "[keepalive] WARNING: no reply"}));
  EXPECT_EQ(capture.count("WARNING: "), 2u);
  EXPECT_FALSE(capture.contains("absent"));
}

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
  Log::writeConsoleWith({});
  Log::info("app", "to standard error again");
  ASSERT_EQ(written.size(), 1u);
  ASSERT_TRUE(written[0].ends_with("\n"));
  EXPECT_TRUE(isTimedLine(std::string_view(written[0]).substr(0, written[0].size() - 1),
                          "[app] to the console"))
      << written[0];
}

TEST_F(LogFileTest, CreatesTheFolderAndWritesTimedLines) {
  const fs::path file = folder_ / "Library" / "Logs" / "Vellastra.log";
  Log::logToFile(file, 2097152);
  Log::info("app", "first");
  Log::warn("app", "two\nlines");
  const std::string text = readFile(file);
  ASSERT_EQ(text.size(), 55u) << text;
  EXPECT_TRUE(isTimedLine(text.substr(0, 20), "[app] first")) << text;
  EXPECT_EQ(text[20], '\n');
  EXPECT_TRUE(isTimedLine(text.substr(21, 33), "[app] WARNING: two\nlines")) << text;
  EXPECT_EQ(text.back(), '\n');
}

TEST_F(LogFileTest, KeepsOrStartsAfreshBySize) {
  fs::create_directories(folder_);
  struct Case {
    std::size_t size;
    bool kept;
  };
  const Case cases[] = {{3 * 1048576, false}, {1048576, true}, {2097152, true}, {2097153, false}};
  for (const auto& c : cases) {
    const fs::path file = folder_ / ("log-" + std::to_string(c.size));
    writeFile(file, c.size);
    Log::logToFile(file, 2097152);
    Log::info("app", "appended");
    const std::string text = readFile(file);
    const std::size_t kept = c.kept ? c.size : 0;
    EXPECT_EQ(text.size(), kept + 24) << c.size;
    EXPECT_EQ(text.substr(kept + 8), " [app] appended\n") << c.size;
  }
}

TEST_F(LogFileTest, UnopenableFileKeepsTheLogRunning) {
  fs::create_directories(folder_ / "a-folder");
  Log::logToFile(folder_ / "a-folder", 2097152);  // a folder cannot be opened for writing
  LogCapture capture;
  Log::info("app", "still logging");
  EXPECT_TRUE(capture.contains("still logging"));
}

TEST_F(LogFileTest, LinesFromManyThreadsStayWhole) {
  const fs::path file = folder_ / "threads.log";
  Log::logToFile(file, 2097152);
  constexpr int threads = 4, lines = 200;
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t) {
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
    ASSERT_GT(line.size(), 12u) << line;
    const int thread = line[11] - '0';
    ASSERT_TRUE(isTimedLine(line, "[t" + std::to_string(thread) + "] " +
                                      std::string(100, static_cast<char>('a' + thread))))
        << line;
  }
  EXPECT_EQ(count, threads * lines);
}

}  // namespace
}  // namespace vellastra
