/*
 * Drives AppDelegate through launch, tray changes and quit against a fake platform, a fake tray
 * and a simulated logger. The fake platform records alerts, timers, opened pages and quits, so the
 * tests fire the tray wait themselves with runTimers() instead of sleeping. Settings live in a map
 * that outlasts a single launch, which lets a test launch again as the same user or clear the map
 * to become a new one.
 */
#include "desktop/app_delegate.h"

#include <fstream>
#include <future>
#include <sstream>

#include <gtest/gtest.h>

#include "core/base/log.h"
#include "core/bridge/bridge_testing.h"
#include "desktop/desktop_testing.h"
#include "desktop/status_menu_model.h"
#include "e2e/e2e_testing.h"

namespace vellastra::testing {
namespace {

namespace fs = std::filesystem;

const TimeFormatter anyClock = [](std::chrono::system_clock::time_point) { return "14:05"; };

std::string readText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class AppDelegateTest : public DesktopFixture {
 protected:
  // Each call replaces the delegate and controller, so one test can launch several times. The tray
  // state has to be set before eventLoopStarted(), which reads it to choose between greeting and
  // waiting.
  AppDelegate& launch(const fs::path& application, bool inTray = true) {
    services_ = services(application);
    delegate_ = std::make_unique<AppDelegate>(makeController(), services_);
    tray_.tray = inTray;
    delegate_->eventLoopStarted(tray_, anyClock);
    return *delegate_;
  }

  DesktopServices services_;
  std::unique_ptr<AppDelegate> delegate_;
};

TEST_F(AppDelegateTest, LaunchOpensTheLogStartsTheControllerAndGreets) {
  // Capturing starts before the launch because the start line is logged inside eventLoopStarted().
  LogCapture log;
  launch(home_ / "Downloads" / "vellastra");
  EXPECT_TRUE(log.contains("[app] Vellastra 1.1.1 started from " +
                           (home_ / "Downloads" / "vellastra").string()));
  EXPECT_NE(readText(services_.locations.logFile).find("started from"), std::string::npos);
  EXPECT_EQ(looks_, 1);
  EXPECT_EQ(tray_.look.toolTip, "Vellastra: Starting…");

  // First launch from a download: the welcome with the move paragraph and no
  // check box; only the first key is set.
  ASSERT_EQ(platform_->messages(), std::vector<std::string>{"Vellastra is running"});
  EXPECT_TRUE(platform_->alerts[0].informative.ends_with(
      "install Vellastra from its .deb package and open it from your applications menu."));
  EXPECT_FALSE(platform_->alerts[0].checkBox);
  EXPECT_EQ(
      storedSettings_->values,
      (std::map<std::string, bool>{{"welcomeShown", true}, {"welcomeShownInApplications", false}}));
  // "Done": nothing opens.
  EXPECT_TRUE(platform_->opened.empty());

  // The controller's states reach the icon.
  loop_->runPending();
  // The tool tip said "Starting…" until the loop ran: states reach the menu through queued work,
  // not during the launch itself.
  EXPECT_EQ(tray_.look.toolTip, "Vellastra: MyChron found at 127.0.0.1");
}

TEST_F(AppDelegateTest, ALogLargerThanTwoMebibytesStartsAfresh) {
  // The limit and one byte more, 2097152 and 2097153, since only a log larger than the limit is
  // started afresh.
  for (std::size_t size : {std::size_t(2 * 1024 * 1024), std::size_t(2 * 1024 * 1024 + 1)}) {
    SCOPED_TRACE(size);
    const fs::path logFile = services().locations.logFile;
    fs::create_directories(logFile.parent_path());
    std::ofstream(logFile, std::ios::trunc) << std::string(size, 'x');
    // Removed so that the check below sees what this launch did and not what the earlier size left
    // behind.
    const fs::path previous = Log::previousLogFile(logFile);
    fs::remove(previous);
    launch("/usr/bin/vellastra");
    const std::string text = readText(logFile);
    // A log of exactly the limit is kept, and moves aside with the first line.
    EXPECT_EQ(fs::exists(previous), size == 2 * 1024 * 1024);
    EXPECT_FALSE(text.starts_with("xxx"));
    EXPECT_NE(text.find("started from /usr/bin/vellastra"), std::string::npos);
  }
}

// Launched from the applications folder, the welcome offers the login check box. The cases pair
// the button pressed with the state of the box, and button 0 is the one that opens the site.
TEST_F(AppDelegateTest, WelcomeFromTheApplicationsFolders) {
  struct Case {
    const char* what;
    AlertAnswer answer;
    bool blockAutostart;
    std::vector<std::string> alerts;
    bool startsAtLogin;
    bool opensSite;
  };
  const Case cases[] = {
      {"Open the site, the box left on", {0, true}, false, {"Vellastra is running"}, true, true},
      {"Done, the box switched off", {1, false}, false, {"Vellastra is running"}, false, false},
      {"the box on, but the entry cannot be written",
       {1, true},
       true,
       {"Vellastra is running", "Start at Login did not turn on"},
       false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    *platform_ = FakePlatform();
    platform_->answers = {c.answer};
    storedSettings_->values.clear();
    // Takes away the autostart entry of the case before, which would otherwise still read as
    // enabled.
    fs::remove_all(home_);
    if (c.blockAutostart) {
      // A plain file where the autostart folder belongs makes creating the folder fail, so
      // setEnabled() throws and the second alert appears.
      fs::create_directories(home_ / "config");
      std::ofstream(home_ / "config" / "autostart") << "in the way";
    }
    launch("/usr/bin/vellastra");
    EXPECT_EQ(platform_->messages(), c.alerts);
    EXPECT_EQ(platform_->alerts.at(0).checkBox, "Start Vellastra when I log in");
    EXPECT_EQ(autostart_->enabled(), c.startsAtLogin);
    EXPECT_EQ(platform_->opened,
              c.opensSite ? std::vector<std::string>{dashboardUrl()} : std::vector<std::string>{});
    EXPECT_EQ(storedSettings_->values,
              (std::map<std::string, bool>{{"welcomeShown", true},
                                           {"welcomeShownInApplications", true}}));
  }
  // Never again.
  *platform_ = FakePlatform();
  // The settings are kept from the last case, so both flags are already true and no alert is due.
  launch("/usr/bin/vellastra");
  EXPECT_TRUE(platform_->alerts.empty());
}

TEST_F(AppDelegateTest, WithoutATrayItWaitsThenSaysWhyAndKeepsServing) {
  struct Case {
    std::optional<std::size_t> button;  // none: the alert is closed
    int quits;
  };
  // The first button keeps the application running, the second quits, and closing the alert
  // without a click must not quit.
  const Case cases[] = {{0, 0}, {1, 1}, {std::nullopt, 0}};
  for (const Case& c : cases) {
    *platform_ = FakePlatform();
    if (c.button) platform_->answers = {{*c.button, false}};
    // Without this the second case would find the welcome already marked as shown, and the late
    // tray would get none.
    storedSettings_->values.clear();
    LogCapture log;
    launch("/usr/bin/vellastra", false);
    // Nothing yet: a panel may still be starting.
    EXPECT_TRUE(platform_->alerts.empty());
    // The wait is recorded, not slept through; runTimers() below stands for the five seconds
    // passing.
    ASSERT_EQ(platform_->timers.size(), 1u);
    EXPECT_EQ(platform_->timers[0].first, AppDelegate::trayWait);
    platform_->runTimers();
    // The welcome waits for a tray, and is not marked as shown.
    EXPECT_EQ(platform_->messages(), std::vector<std::string>{"No tray for the Vellastra icon"});
    EXPECT_EQ(platform_->alerts[0].kind, Alert::Kind::warning);
    EXPECT_FALSE(storedSettings_->flag("welcomeShown"));
    EXPECT_EQ(platform_->quits, c.quits);
    EXPECT_EQ(log.count("[app] WARNING: this desktop has no system tray"), 1u);
    // The bridge serves the page either way.
    EXPECT_EQ(controller_->bridgeError(), std::nullopt);
    EXPECT_TRUE(pageGet(controller_->server()->port(), "/status", 5).starts_with("HTTP/1.1 200 "));
    // After a quit there is no late tray to try, so only the other two cases go on.
    if (c.quits) continue;
    // A tray that comes later gets the welcome, once.
    tray_.appear();
    // The second appearance must change nothing, because greet() runs the welcome a single time.
    tray_.appear();
    EXPECT_EQ(platform_->messages(),
              (std::vector<std::string>{"No tray for the Vellastra icon", "Vellastra is running"}));
  }
}

TEST_F(AppDelegateTest, ALateTrayGetsNoFalseAlert) {
  // It shows before the wait is over: no alert about it, then the welcome.
  launch("/usr/bin/vellastra", false);
  tray_.appear();
  EXPECT_EQ(platform_->messages(), std::vector<std::string>{"Vellastra is running"});
  // The timer is never cancelled. It still fires, finds the view in a tray and leaves noTray()
  // uncalled.
  platform_->runTimers();
  EXPECT_EQ(platform_->messages(), std::vector<std::string>{"Vellastra is running"});
}

TEST_F(AppDelegateTest, TheNoTrayAlertClosesItselfWhenATrayAppears) {
  launch("/usr/bin/vellastra", false);
  // The tray appears while runAlert() is still open, so trayShown() runs nested inside noTray()
  // and asks the platform to close the alert.
  platform_->whileShown = [&](const Alert& alert) {
    if (alert.message == "No tray for the Vellastra icon") tray_.appear();
  };
  // Had it not closed by itself, the user would have chosen to quit.
  platform_->answers = {{1, false}};
  // The scripted answer is button 1, which would quit. Zero quits below shows that the tray is
  // checked before the answer is used.
  platform_->runTimers();
  EXPECT_EQ(platform_->closes, 1);
  EXPECT_EQ(platform_->quits, 0);
  EXPECT_EQ(platform_->messages(),
            (std::vector<std::string>{"No tray for the Vellastra icon", "Vellastra is running"}));
}

TEST_F(AppDelegateTest, QuittingDuringADownloadStopsTheLoggerWork) {
  sim::SimOptions slow;
  // The session of 2048 KiB is about ten times the limit of 200 KiB, so the transfer can be caught
  // halfway.
  slow.rateLimit = 200 * 1024;
  startSim(sim::generateSessions(1, 23, {2 * 1024 * 1024}), slow);
  // Both flags are set, so no welcome alert comes into this test.
  storedSettings_->values = {{"welcomeShown", true}, {"welcomeShownInApplications", true}};
  AppDelegate& delegate = launch("/usr/bin/vellastra");
  const std::uint16_t port = controller_->server()->port();
  // The request blocks until it is answered, so it runs on a thread of its own while this one
  // watches the gate.
  auto reply =
      std::async(std::launch::async, [port] { return pageGet(port, "/sessions/a_0001.xrz"); });
  // Waits for the first bytes, so that the quit meets a running transfer and not one that has yet
  // to begin.
  ASSERT_TRUE(eventually(
      [&] {
        auto transfer = controller_->gate()->snapshot().transfer;
        return transfer && transfer->received > 0;
      },
      std::chrono::seconds(20)));

  LogCapture log;
  delegate.aboutToQuit();
  EXPECT_TRUE(log.contains("[app] quit"));
  // Waits for the page's answer before looking at the gate, since aboutToQuit() only asks the work
  // to stop and returns at once.
  const std::string answer = reply.get();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 502 ")) << answer.substr(0, 200);
  EXPECT_NE(answer.find(R"("error":"cancelled")"), std::string::npos) << answer;
  EXPECT_FALSE(controller_->gate()->snapshot().busy);
}

}  // namespace
}  // namespace vellastra::testing
