/*
 * Checks the installed-or-not rule, the Start at Login steps and the alert texts by calling the
 * functions directly, with no fixture or desktop. The two rules are checked by tables of cases,
 * the alerts against their full English wording, so a change of wording has to be made here too.
 */
#include "desktop/system_integration.h"

#include <gtest/gtest.h>

namespace vellastra {
namespace {

TEST(SystemIntegrationTest, WhereApplicationsLive) {
  const std::filesystem::path home = "/home/racer";
  struct Case {
    const char* application;
    bool inApplications;
  };
  // The last group holds near misses: "/usr2" shares the letters of "/usr" but not the slash after
  // them, "racer2" is another home, and "/home/racer/.local/../Downloads" becomes
  // "/home/racer/Downloads" once normalized.
  const Case cases[] = {
      {"/usr/bin/vellastra", true},
      {"/usr/local/bin/vellastra", true},
      {"/opt/vellastra/bin/vellastra", true},
      {"/home/racer/.local/bin/vellastra", true},
      {"/home/racer/Applications/Vellastra.AppImage", true},
      // Build trees and downloads are not installed applications.
      {"/home/racer/src/vellastra/build/default/app/vellastra", false},
      {"/home/racer/Downloads/vellastra", false},
      {"/home/racer/Downloads/Vellastra.AppImage", false},
      {"/tmp/vellastra", false},
      // Only whole folder names count.
      {"/usr2/bin/vellastra", false},
      {"/home/racer/.localbin/vellastra", false},
      {"/home/racer2/.local/bin/vellastra", false},
      {"/home/racer/.local/../Downloads/vellastra", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isInApplications(c.application, home), c.inApplications) << c.application;
  }
  // With an empty home, the path must not match a prefix that has shrunk to "/.local".
  EXPECT_FALSE(isInApplications("/.local/bin/vellastra", ""));
}

TEST(SystemIntegrationTest, InstallExplanationNamesWhereItRuns) {
  const Alert fromDownloads = moveExplanation("/home/racer/Downloads/vellastra");
  EXPECT_EQ(fromDownloads.message, "Install Vellastra");
  // The whole text is compared, which shows that the folder is named without the file and that the
  // install steps land between the two sentences.
  EXPECT_EQ(fromDownloads.informative,
            "It is running from /home/racer/Downloads. Quit it, install Vellastra from its .deb "
            "package, and open it from your applications menu. Start at Login needs it installed, "
            "and your applications menu is where you will look for it next time.");
  EXPECT_TRUE(fromDownloads.buttons.empty());
}

TEST(SystemIntegrationTest, StartAtLoginSteps) {
  struct Case {
    bool startsAtLogin;
    bool inApplications;
    LoginStep step;
  };
  // All four combinations of the two flags. When it already starts at login, the place makes no
  // difference.
  const Case cases[] = {
      {false, true, LoginStep::turnOn},
      {true, true, LoginStep::turnOff},
      // Not switched on from outside the applications folders, but always off.
      {false, false, LoginStep::explainMove},
      {true, false, LoginStep::turnOff},
  };
  // A failing row prints its flags as digits: "10" is one that starts at login from outside the
  // applications folders.
  for (const Case& c : cases) {
    EXPECT_EQ(loginToggleStep(c.startsAtLogin, c.inApplications), c.step)
        << c.startsAtLogin << c.inApplications;
  }
}

TEST(SystemIntegrationTest, LoginFailuresNameTheManualRoute) {
  // Comparing whole alerts also pins the failure kind and the empty button list, not just the
  // words.
  EXPECT_EQ(loginChangeFailed("Permission denied."),
            (Alert{"Start at Login did not change",
                   "Permission denied.\n\nYou can add Vellastra yourself in your desktop's "
                   "startup-applications settings.",
                   {},
                   {},
                   std::nullopt,
                   Alert::Kind::failure}));
  // The same description gets a different ending here: the menu, and not the desktop's settings.
  EXPECT_EQ(loginTurnOnFailed("Permission denied."),
            (Alert{"Start at Login did not turn on",
                   "Permission denied.\n\nYou can turn it on later from the bolt menu.",
                   {},
                   {},
                   std::nullopt,
                   Alert::Kind::failure}));
}

}  // namespace
}  // namespace vellastra
