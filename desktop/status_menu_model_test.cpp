#include "desktop/status_menu_model.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "core/base/text.h"
#include "core/link/link_config.h"

namespace vellastra {
namespace {

using Clock = std::chrono::system_clock;

// An entry as one line: "[headline] text", "---", or an item's title with
// " (off)" when disabled, " [x]" or " [ ]" for its check mark and " ^q" for
// its key equivalent.
std::string describe(const MenuEntry& entry) {
  switch (entry.kind) {
    case MenuEntry::Kind::separator: return "---";
    case MenuEntry::Kind::information:
      return (entry.style == MenuEntry::Style::headline ? "[headline] " : "[detail] ") +
             entry.title;
    case MenuEntry::Kind::action: break;
  }
  std::string line = entry.title;
  if (!entry.enabled) line += " (off)";
  if (entry.checked) line += *entry.checked ? " [x]" : " [ ]";
  if (!entry.shortcut.empty()) line += " ^" + entry.shortcut;
  return line;
}

std::vector<std::string> describe(const std::vector<MenuEntry>& entries) {
  std::vector<std::string> lines;
  for (const MenuEntry& entry : entries) lines.push_back(describe(entry));
  return lines;
}

LinkState stateOf(LinkPhase phase, bool stopping = false,
                  std::optional<std::int64_t> secondsLeft = std::nullopt) {
  LinkState state;
  state.phase = std::move(phase);
  state.stopping = stopping;
  state.secondsLeft = secondsLeft;
  return state;
}

MenuFacts facts(bool inApplications, bool startsAtLogin, bool hasLog, bool bridgeError = false) {
  MenuFacts f;
  f.bridgeError = bridgeError;
  f.inApplications = inApplications;
  f.startsAtLogin = startsAtLogin;
  f.hasLog = hasLog;
  f.clock = [](Clock::time_point) { return "14:05"; };
  return f;
}

const TransferProgress transfer{"a_0012.xrz", 420000, 1000000};

TEST(StatusMenuModelTest, EntriesOfEachState) {
  const std::string openSite = "Open " + siteHost;
  struct Case {
    const char* what;
    LinkState state;
    MenuFacts facts;
    std::vector<std::string> entries;
  };
  const Case cases[] = {
      {"found, run from a build folder, with a log",
       stateOf(LinkPhase::found("10.0.0.1")),
       facts(false, false, true),
       {"[headline] MyChron found at 10.0.0.1",
        "[detail] On " + siteHost +
            ", choose Download from MyChron (WiFi), or save new sessions here.",
        "---", openSite, "Save New Sessions to Downloads", "Check the Connection…", "---",
        "How to Install Vellastra…", "Start at Login [ ]", "Open Log", "About Vellastra", "---",
        "Quit Vellastra ^q"}},
      {"downloading with time left, installed, starting at login",
       stateOf(LinkPhase::downloading(transfer), false, 75),
       facts(true, true, false),
       {"[headline] Downloading a_0012.xrz: 42%",
        "[detail] " + humanBytes(420000) + " of " + humanBytes(1000000) + ", about a minute left",
        "---", openSite, "Save New Sessions to Downloads (off)", "Stop Download",
        "Check the Connection… (off)", "---", "Start at Login [x]", "About Vellastra", "---",
        "Quit Vellastra ^q"}},
      {"the same download while stopping",
       stateOf(LinkPhase::downloading(transfer), true, 75),
       facts(true, true, false),
       {"[headline] Stopping…",
        "[detail] The MyChron lets go at the end of the piece it is sending.", "---", openSite,
        "Save New Sessions to Downloads (off)", "Stopping… (off)", "Check the Connection… (off)",
        "---", "Start at Login [x]", "About Vellastra", "---", "Quit Vellastra ^q"}},
      {"working, which has no hint",
       stateOf(LinkPhase::working()),
       facts(true, false, false),
       {"[headline] Talking to the MyChron…", "---", openSite,
        "Save New Sessions to Downloads (off)", "Stop Download", "Check the Connection… (off)",
        "---", "Start at Login [ ]", "About Vellastra", "---", "Quit Vellastra ^q"}},
      {"bridge failed: Try Again right after the information",
       stateOf(LinkPhase::bridgeFailed("Port 47815 is taken.")),
       facts(true, false, false, true),
       {"[headline] Could not start the link for " + siteHost, "[detail] Port 47815 is taken.",
        "Try Again", "---", openSite, "Save New Sessions to Downloads (off)",
        "Check the Connection… (off)", "---", "Start at Login [ ]", "About Vellastra", "---",
        "Quit Vellastra ^q"}},
      {"starting",
       stateOf(LinkPhase::starting()),
       facts(true, false, false),
       {"[headline] Starting…", "---", openSite, "Save New Sessions to Downloads (off)",
        "Check the Connection…", "---", "Start at Login [ ]", "About Vellastra", "---",
        "Quit Vellastra ^q"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe(menuEntries(c.state, c.facts)), c.entries) << c.what;
  }
}

TEST(StatusMenuModelTest, WifiEntriesJoinWhileNoLoggerIsFoundAndLeaveWhileJoined) {
  const auto wifi = [](std::string joinable, std::string joined, std::string backTo, bool busy,
                       bool onSight) {
    MenuFacts f = facts(true, false, false);
    f.wifi = true;
    f.joinableNetwork = std::move(joinable);
    f.joinedNetwork = std::move(joined);
    f.backTo = std::move(backTo);
    f.wifiBusy = busy;
    f.saveOnSight = onSight;
    return f;
  };
  const std::string setting = "Save New Sessions When the MyChron's Wi-Fi Appears";
  struct Case {
    const char* what;
    LinkState state;
    MenuFacts facts;
    std::vector<std::string> wifiEntries;
  };
  const Case cases[] = {
      {"in range, no logger found",
       stateOf(LinkPhase::waiting()),
       wifi("AiM-MYC5-4711", "", "", false, false),
       {"Join AiM-MYC5-4711", setting + " [ ]"}},
      {"in range, this computer on another logger's network already",
       stateOf(LinkPhase::found("10.0.0.1")),
       wifi("AiM-MYC5-4711", "", "", false, true),
       {setting + " [x]"}},
      {"joining",
       stateOf(LinkPhase::silent("10.0.0.2")),
       wifi("AiM-MYC5-4711", "", "", true, false),
       {"Join AiM-MYC5-4711 (off)", setting + " [ ]"}},
      {"joined",
       stateOf(LinkPhase::found("10.0.0.1")),
       wifi("", "AiM-MYC5-4711", "Home Wi-Fi", false, false),
       {"Leave AiM-MYC5-4711 (Back to Home Wi-Fi)", setting + " [ ]"}},
      {"joined from no network, leaving",
       stateOf(LinkPhase::found("10.0.0.1")),
       wifi("", "MyChron5 ID 12", "", true, true),
       {"Leave MyChron5 ID 12 (off)", setting + " [x]"}},
      {"none in range",
       stateOf(LinkPhase::waiting()),
       wifi("", "", "", false, false),
       {setting + " [ ]"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> shown;
    for (const std::string& line : describe(menuEntries(c.state, c.facts))) {
      if (line.starts_with("Join ") || line.starts_with("Leave ") ||
          line.starts_with("Save New Sessions When")) {
        shown.push_back(line);
      }
    }
    EXPECT_EQ(shown, c.wifiEntries) << c.what;
  }
}

TEST(StatusMenuModelTest, LastOutcomeFollowsTheHint) {
  LinkState state = stateOf(LinkPhase::waiting());
  state.last =
      BridgeSnapshot::Outcome{"Saved 1 new session to Downloads > MyChron.", false, Clock::now()};
  const auto entries = describe(menuEntries(state, facts(true, false, false)));
  ASSERT_GE(entries.size(), 4u);
  EXPECT_EQ(entries[0], "[headline] Waiting for a MyChron");
  EXPECT_EQ(entries[1],
            "[detail] Join the MyChron's Wi-Fi (AiM-MYC5- and its serial number) to download.");
  EXPECT_EQ(entries[2], "[detail] 14:05: Saved 1 new session to Downloads > MyChron.");
  EXPECT_EQ(entries[3], "---");
}

TEST(StatusMenuModelTest, InformationIsWrappedAndItemsCarryTheirToolTips) {
  const auto entries =
      menuEntries(stateOf(LinkPhase::silent("10.0.0.7")), facts(true, false, false));
  const MenuEntry& hint = entries.at(1);
  EXPECT_EQ(hint.kind, MenuEntry::Kind::information);
  EXPECT_FALSE(hint.enabled);
  EXPECT_NE(hint.wrapped.find('\n'), std::string::npos) << hint.wrapped;
  EXPECT_NE(hint.wrapped, hint.title);

  auto item = [&](const std::string& title) {
    return *std::find_if(entries.begin(), entries.end(),
                         [&](const MenuEntry& e) { return e.title == title; });
  };
  EXPECT_EQ(item("Save New Sessions to Downloads").toolTip,
            "Saves every session on the MyChron that is not already in Downloads > MyChron, "
            "without the website: handy when a browser cannot reach this app from " +
                siteHost + ".");
  EXPECT_EQ(item("Check the Connection…").toolTip,
            "Walks through each step of reaching the MyChron and saves a report in Downloads > "
            "MyChron.");
}

// The entries name the folder the jobs really save to.
TEST(StatusMenuModelTest, EntriesNameTheUsersDownloadFolder) {
  MenuFacts localised = facts(true, false, false);
  localised.sessionFolder = "/home/racer/Téléchargements/MyChron";
  const auto entries = menuEntries(stateOf(LinkPhase::found("10.0.0.1")), localised);
  auto save = std::find_if(entries.begin(), entries.end(),
                           [](const MenuEntry& e) { return e.action == MenuAction::saveNew; });
  auto check = std::find_if(entries.begin(), entries.end(), [](const MenuEntry& e) {
    return e.action == MenuAction::checkConnection;
  });
  ASSERT_NE(save, entries.end());
  ASSERT_NE(check, entries.end());
  EXPECT_EQ(save->title, "Save New Sessions to Téléchargements");
  EXPECT_NE(save->toolTip.find("not already in Téléchargements > MyChron, "), std::string::npos)
      << save->toolTip;
  EXPECT_NE(check->toolTip.find("saves a report in Téléchargements > MyChron."), std::string::npos)
      << check->toolTip;
}

TEST(StatusMenuModelTest, TrayLookOfEachPhase) {
  struct Case {
    LinkState state;
    TrayLook look;
  };
  const Case cases[] = {
      {stateOf(LinkPhase::found("10.0.0.1")), {true, "", "Vellastra: MyChron found at 10.0.0.1"}},
      {stateOf(LinkPhase::downloading(transfer)),
       {true, "42%", "Vellastra: Downloading a_0012.xrz: 42%"}},
      {stateOf(LinkPhase::downloading(transfer), true), {true, "42%", "Vellastra: Stopping…"}},
      {stateOf(LinkPhase::working()), {true, "", "Vellastra: Talking to the MyChron…"}},
      {stateOf(LinkPhase::bridgeFailed("x")),
       {false, "!", "Vellastra: Could not start the link for " + siteHost}},
      {stateOf(LinkPhase::silent("10.0.0.7")), {false, "", "Vellastra: No MyChron answering"}},
      {stateOf(LinkPhase::starting()), {false, "", "Vellastra: Starting…"}},
      {stateOf(LinkPhase::waiting()), {false, "", "Vellastra: Waiting for a MyChron"}},
  };
  for (const Case& c : cases) EXPECT_EQ(trayLook(c.state), c.look) << c.look.toolTip;
}

}  // namespace
}  // namespace vellastra
