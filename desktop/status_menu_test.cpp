/*
 * Drives a StatusMenu through a fake tray and a fake platform and checks what those two recorded.
 * Each test gets its menu from makeMenu, which also passes the controller's states on to it; the
 * test then starts the controller or performs menu actions, and runs the loop where work is
 * queued, so that it is done before the checks. Tests that read entries open the tray first,
 * because the menu has none until then.
 */
#include "desktop/status_menu.h"

#include <fstream>

#include <gtest/gtest.h>

#include "desktop/desktop_testing.h"
#include "desktop/status_menu_model.h"
#include "desktop/system_integration.h"

namespace vellastra::testing {
namespace {

namespace fs = std::filesystem;

// A fixed clock, so that texts such as "14:05: Saved 1 new session" do not depend on when or in
// which time zone the test runs.
const TimeFormatter clock1405 = [](std::chrono::system_clock::time_point) { return "14:05"; };

class StatusMenuTest : public DesktopFixture {
 protected:
  // The default path lies under /usr, so Start at Login can be switched on. A test that wants the
  // refusal passes a path outside the applications folders.
  std::shared_ptr<StatusMenu> makeMenu(const fs::path& application = "/usr/bin/vellastra") {
    services_ = services(application);
    auto controller = makeController();
    auto menu =
        StatusMenu::create(controller, services_.locations.logFile, services_, tray_, clock1405);
    // The callback holds the menu weakly, so it does not keep it alive; a state that arrives after
    // the menu is gone is dropped.
    controller->onState = [weak = std::weak_ptr<StatusMenu>(menu)](const LinkState& state) {
      if (auto shown = weak.lock()) shown->show(state);
    };
    return menu;
  }

  // Null when no action entry matches, as before the first opening, so callers that dereference
  // the result open the tray first. It points into tray_.entries: look it up again after a
  // rebuild.
  const MenuEntry* entry(MenuAction action) const {
    for (const MenuEntry& e : tray_.entries) {
      if (e.kind == MenuEntry::Kind::action && e.action == action) return &e;
    }
    return nullptr;
  }

  DesktopServices services_;
};

TEST_F(StatusMenuTest, TheMenuIsBuiltWhenItOpensAndThenFollowsTheState) {
  auto menu = makeMenu();
  // The menu gives the icon a look before the controller has started.
  EXPECT_EQ(tray_.look, (TrayLook{false, "", "Vellastra: Starting…"}));
  controller_->start();
  loop_->runPending();
  // A menu that was never opened is only an icon.
  EXPECT_EQ(tray_.look, (TrayLook{true, "", "Vellastra: MyChron found at 127.0.0.1"}));
  EXPECT_EQ(tray_.rebuilds, 0);

  tray_.open();
  ASSERT_EQ(tray_.rebuilds, 1);
  EXPECT_EQ(tray_.entries.front().title, "MyChron found at 127.0.0.1");

  // From now on every new state rebuilds it.
  controller_->gate()->note("Saved 1 new session to Downloads > MyChron.", false);
  loop_->runPending();
  // One rebuild for the opening and one for the note.
  EXPECT_EQ(tray_.rebuilds, 2);
  EXPECT_EQ(tray_.entries.at(2).title, "14:05: Saved 1 new session to Downloads > MyChron.");
}

TEST_F(StatusMenuTest, ItemsOpenAndShowWhatTheySay) {
  auto menu = makeMenu("/home/racer/Downloads/vellastra");
  struct Case {
    MenuAction action;
    std::vector<std::string> opened;
    std::vector<std::string> alerts;
    std::size_t about;
    int quits;
  };
  const std::string log = services_.locations.logFile.string();
  // Each row lists all four effects, so an action is also checked for what it must not do: openLog
  // opens one file and raises no alert, no About box and no quit.
  const Case cases[] = {
      {MenuAction::openSite, {dashboardUrl()}, {}, 0, 0},
      {MenuAction::openLog, {log}, {}, 0, 0},
      {MenuAction::explainMove, {}, {"Install Vellastra"}, 0, 0},
      // Not started at login from outside the applications folders.
      {MenuAction::toggleLogin, {}, {"Install Vellastra"}, 0, 0},
      {MenuAction::about, {}, {}, 1, 0},
      {MenuAction::quit, {}, {}, 0, 1},
  };
  for (const Case& c : cases) {
    *platform_ = FakePlatform();
    // The platform's records were just reset, so the counts belong to this action alone.
    menu->perform(c.action);
    EXPECT_EQ(platform_->opened, c.opened);
    EXPECT_EQ(platform_->messages(), c.alerts);
    EXPECT_EQ(platform_->about.size(), c.about);
    EXPECT_EQ(platform_->quits, c.quits);
  }
  // The toggleLogin row ran from Downloads, where the step is explainMove, so no entry was
  // written.
  EXPECT_FALSE(fs::exists(services_.locations.autostartFile));
  // The loop's last reset came before quit, so the text checked next comes from this call and not
  // from the table's about row.
  menu->perform(MenuAction::about);
  EXPECT_EQ(platform_->about.back(), aboutCredits());
}

TEST_F(StatusMenuTest, StartAtLoginWritesAndRemovesTheAutostartEntry) {
  auto menu = makeMenu();
  const fs::path entryFile = services_.locations.autostartFile;
  tray_.open();
  EXPECT_EQ(entry(MenuAction::toggleLogin)->checked, false);

  menu->perform(MenuAction::toggleLogin);
  EXPECT_TRUE(fs::exists(entryFile));
  tray_.open();
  EXPECT_EQ(entry(MenuAction::toggleLogin)->checked, true);

  menu->perform(MenuAction::toggleLogin);
  EXPECT_FALSE(fs::exists(entryFile));
  EXPECT_TRUE(platform_->alerts.empty());

  // A file where the autostart folder belongs: the change fails and says how
  // to do it by hand.
  fs::remove_all(entryFile.parent_path());
  // A regular file in the folder's place makes creating anything below it fail for every user;
  // taking away permissions would not stop root.
  std::ofstream(entryFile.parent_path()) << "in the way";
  menu->perform(MenuAction::toggleLogin);
  ASSERT_EQ(platform_->messages(), std::vector<std::string>{"Start at Login did not change"});
  // Only the ending is compared, since the text before it describes the system's error.
  EXPECT_TRUE(platform_->alerts[0].informative.ends_with(
      "\n\nYou can add Vellastra yourself in your desktop's startup-applications settings."));
}

TEST_F(StatusMenuTest, SavingRevealsTheNewFilesOrElseTheFolder) {
  startSim(sim::generateSessions(2, 21, {20000, 30000}));
  auto menu = makeMenu();
  controller_->start();
  loop_->runPending();
  const fs::path folder = services_.locations.sessionFolder;

  menu->perform(MenuAction::saveNew);
  loop_->runPending();
  // Both files arrive in one inner list: a save reveals its files together, not in one call for
  // each.
  EXPECT_EQ(platform_->revealed,
            (std::vector<std::vector<fs::path>>{{folder / "a_0001.xrz", folder / "a_0002.xrz"}}));

  // The first save left both sessions in the folder, so this one finds nothing new and reveals the
  // folder itself.
  menu->perform(MenuAction::saveNew);
  loop_->runPending();
  EXPECT_EQ(platform_->revealed.back(), std::vector<fs::path>{folder});
  EXPECT_TRUE(platform_->alerts.empty());
  tray_.open();
  // The folder is not the standard one under the home folder, so it is named by its path.
  EXPECT_EQ(tray_.entries.at(2).title,
            "14:05: Nothing new: every session is already in " + folder.string() + ".");
}

TEST_F(StatusMenuTest, TheCheckOffersItsReport) {
  startSim(sim::generateSessions(1, 22, {8000}));
  auto menu = makeMenu();
  controller_->start();
  loop_->runPending();
  // One answer only, set before the check that needs it; the second check below is left without
  // one.
  platform_->answers = {{0, false}};  // Show Report

  menu->perform(MenuAction::checkConnection);
  loop_->runPending();
  ASSERT_EQ(platform_->messages(), std::vector<std::string>{"The connection works"});
  // ASSERT, because the next line indexes into the list.
  ASSERT_EQ(platform_->revealed.size(), 1u);
  const fs::path report = platform_->revealed[0].at(0);
  EXPECT_EQ(report.parent_path(), services_.locations.sessionFolder);
  EXPECT_TRUE(fs::exists(report));

  // Dismissed, the report is not shown.
  menu->perform(MenuAction::checkConnection);
  loop_->runPending();
  EXPECT_EQ(platform_->revealed.size(), 1u);
}

TEST_F(StatusMenuTest, TryAgainRestartsTheBridgeAndLooksAtOnce) {
  auto menu = makeMenu();
  controller_->start();
  loop_->runPending();
  // Counted after the start has settled, so that the one extra look is tryAgain's own.
  const int before = looks_;
  menu->perform(MenuAction::tryAgain);
  loop_->runPending();
  EXPECT_EQ(looks_, before + 1);
  EXPECT_EQ(controller_->bridgeError(), std::nullopt);
}

}  // namespace
}  // namespace vellastra::testing
