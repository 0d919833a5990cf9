#include "desktop/desktop_helper.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/e2e_testing.h"

namespace vellastra {
namespace {

namespace fs = std::filesystem;

// The helper with an opener that writes down what it was asked to open.
class DesktopHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path opener = scratch_.path() / "opener";
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened_.string() << "'\n";
    ::chmod(opener.c_str(), 0755);
    settings_.opener = {opener.string()};
    settings_.siteAddress = "https://www.vellastra.example/";
    settings_.logFile = scratch_.path() / "state" / "Vellastra.log";
    settings_.autostartFile = scratch_.path() / "autostart" / "vellastra.desktop";
    settings_.application = "/usr/bin/vellastra";
    fs::create_directories(scratch_.path() / "sessions");
  }

  // What the opener was given, once `count` lines are there.
  std::string openedAfter(std::size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + testing::soon;
    for (;;) {
      std::ifstream in(opened_);
      std::stringstream text;
      text << in.rdbuf();
      const std::string lines = text.str();
      if (static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n')) >= count ||
          std::chrono::steady_clock::now() >= deadline) {
        return lines;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  testing::ScratchFolder scratch_{"desktop-helper"};
  fs::path opened_ = scratch_.path() / "opened";
  DesktopHelper::Settings settings_;
};

// What the application opens, and nothing else a fault could ask for.
TEST_F(DesktopHelperTest, OpensTheSiteTheLogAndFoldersOnly) {
  const auto helper = DesktopHelper::start(settings_);
  ASSERT_TRUE(helper);
  const std::string folder = "file://" + (scratch_.path() / "sessions").string();
  const std::string log = "file://" + settings_.logFile.string();
  EXPECT_TRUE(helper->open("https://www.vellastra.example/dashboard?kartsync=on"));
  EXPECT_TRUE(helper->open(log));
  EXPECT_TRUE(helper->open(folder));
  for (const std::string& refused :
       {std::string("https://elsewhere.example/"), std::string("file:///etc/passwd"),
        "file://" + (scratch_.path() / "opener").string(), std::string("ssh://host"),
        std::string("https://www.vellastra.example/\nfile:///etc/passwd")}) {
    EXPECT_FALSE(helper->open(refused)) << refused;
  }
  // Each opener runs on its own, so they may write in any order.
  std::istringstream lines(openedAfter(3));
  std::vector<std::string> opened;
  for (std::string line; std::getline(lines, line);) opened.push_back(line);
  std::sort(opened.begin(), opened.end());
  EXPECT_EQ(opened, (std::vector<std::string>{
                        folder, log, "https://www.vellastra.example/dashboard?kartsync=on"}));
}

TEST_F(DesktopHelperTest, WritesAndRemovesTheAutostartEntry) {
  const auto helper = DesktopHelper::start(settings_);
  ASSERT_TRUE(helper);
  EXPECT_FALSE(helper->autostartEnabled());
  helper->setAutostart(true);
  EXPECT_TRUE(helper->autostartEnabled());
  EXPECT_TRUE(fs::exists(settings_.autostartFile));
  helper->setAutostart(false);
  EXPECT_FALSE(helper->autostartEnabled());
  EXPECT_FALSE(fs::exists(settings_.autostartFile));
}

// A failure is the helper's sentence, as the alert shows it.
TEST_F(DesktopHelperTest, AFailedWriteSaysWhy) {
  std::ofstream(scratch_.path() / "autostart") << "a file where the folder should be";
  const auto helper = DesktopHelper::start(settings_);
  ASSERT_TRUE(helper);
  try {
    helper->setAutostart(true);
    ADD_FAILURE() << "no failure";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("autostart"), std::string::npos) << error.what();
  }
}

// The helper ends with the application, so none is left behind.
TEST_F(DesktopHelperTest, EndsWithTheApplication) {
  auto helper = DesktopHelper::start(settings_);
  ASSERT_TRUE(helper);
  const pid_t pid = helper->pid();
  helper.reset();  // closes the socket and reaps the helper
  EXPECT_NE(::kill(pid, 0), 0);
}

}  // namespace
}  // namespace vellastra
