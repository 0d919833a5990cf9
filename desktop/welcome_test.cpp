/*
 * Checks when the welcome shows and what it says by calling welcomeFor directly with made-up
 * settings, so no alert has to appear. The first test walks a table of launches, and the second
 * compares the whole text of a first launch from the applications folders. The expected strings
 * hold while tr gives back the English text and the platform words are those for the .deb package
 * and the tray.
 */
#include "desktop/welcome.h"

#include <gtest/gtest.h>

#include "core/link/link_config.h"

namespace vellastra {
namespace {

// Starts with the blank line that welcomeText puts before its last paragraph, so ends_with checks
// the separator too.
const std::string moveParagraph =
    "\n\nFirst, quit it (from the bolt menu), install Vellastra from its .deb package and open it "
    "from your applications menu.";

TEST(WelcomeTest, ShowsOnceAndOnceMoreFromTheApplicationsFolders) {
  struct Case {
    const char* what;
    WelcomeSettings before;
    bool inApplications;
    bool shows;
    WelcomeSettings after;
  };
  // The settings chain from row to row: {false, false} becomes {true, false} in Downloads, and
  // that becomes {true, true} once installed. Rows that show nothing leave after at {}, which is
  // not compared.
  const Case cases[] = {
      {"first launch from Downloads", {false, false}, false, true, {true, false}},
      {"next launch from Downloads", {true, false}, false, false, {}},
      {"first launch installed, after one elsewhere", {true, false}, true, true, {true, true}},
      {"first launch installed", {false, false}, true, true, {true, true}},
      {"installed, after the welcome there", {true, true}, true, false, {}},
      {"back in Downloads after that", {true, true}, false, false, {}},
  };
  for (const Case& c : cases) {
    const auto welcome = welcomeFor(c.before, c.inApplications);
    ASSERT_EQ(welcome.has_value(), c.shows) << c.what;
    if (!welcome) continue;
    EXPECT_EQ(welcome->after, c.after) << c.what;
    const Alert& alert = welcome->alert;
    EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Open " + siteHost, "Done"}));
    // Installed: no move paragraph, and the check box for Start at Login.
    EXPECT_EQ(alert.informative.ends_with(moveParagraph), !c.inApplications) << c.what;
    EXPECT_EQ(alert.checkBox, c.inApplications
                                  ? std::optional<std::string>("Start Vellastra when I log in")
                                  : std::nullopt)
        << c.what;
  }
}

TEST(WelcomeTest, Text) {
  // With default settings and true a welcome is due, so the optional holds a value and -> is
  // valid.
  const Alert alert = welcomeFor({}, true)->alert;
  EXPECT_EQ(alert.message, "Vellastra is running");
  EXPECT_EQ(alert.informative,
            "It lives in the tray (the bolt among the status icons of your desktop's panel). "
            "There is nothing else to open: while it runs, " +
                siteHost +
                " can download from your MyChron.\n\nAt the car: switch the MyChron's Wi-Fi on "
                "(Menu > Wi-Fi: AUTO or ON) and join its network (AiM-MYC5- and its serial "
                "number) in the Wi-Fi menu. Then, in Chrome, choose Download from MyChron (WiFi) "
                "on " +
                siteHost +
                ".\n\nIt reaches the MyChron over your local network and only "
                "ever reads from the logger.");
}

}  // namespace
}  // namespace vellastra
