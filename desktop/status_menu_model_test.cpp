/*
 * Checks the menu and the tray look as plain values, with no tray or desktop behind them. Small
 * builders make a state and its facts, menuEntries turns them into entries, and describe flattens
 * these into lines that can be compared with a written-out menu. The first tests pin the English
 * texts, their order and what is enabled. The last two run the phases of everyPhase through other
 * languages, to catch a text that misses the catalogue or loses words when wrapped. Those two
 * choose their language themselves through speakForTesting, before any menu is built.
 */
#include "desktop/status_menu_model.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "core/base/text.h"
#include "core/base/translation_testing.h"
#include "core/link/link_config.h"
#include "core/sessions/session_saver.h"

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
    // Leaves the switch, as only actions have the marks added below.
    case MenuEntry::Kind::action: break;
  }
  std::string line = entry.title;
  if (!entry.enabled) line += " (off)";
  // checked has three cases: no value means no check mark at all, which is not the same as false,
  // shown as " [ ]".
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

// Facts without Wi-Fi and with the default session folder, hence the "Downloads" in the expected
// texts. bridgeError is not derived from the phase, so a case for a failed bridge has to pass it
// as well.
MenuFacts facts(bool inApplications, bool startsAtLogin, bool hasLog, bool bridgeError = false) {
  MenuFacts f;
  f.bridgeError = bridgeError;
  f.inApplications = inApplications;
  f.startsAtLogin = startsAtLogin;
  f.hasLog = hasLog;
  // A fixed time, so that the line of the last outcome can be compared word for word.
  f.clock = [](Clock::time_point) { return "14:05"; };
  return f;
}

// 420000 of 1000000 bytes, which the headline and the badge show as 42%.
const TransferProgress transfer{"a_0012.xrz", 420000, 1000000};

// Compares whole menus, so an entry that is added, dropped, moved or wrongly enabled fails.
// Between them the cases cover an application that is installed or not, with a log or without, and
// a job that is running or stopping.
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
  // what names the failing case, as the lists alone do not tell which state they belong to.
  for (const Case& c : cases) {
    EXPECT_EQ(describe(menuEntries(c.state, c.facts)), c.entries) << c.what;
  }
}

TEST(StatusMenuModelTest, WifiEntriesJoinWhileNoLoggerIsFoundAndLeaveWhileJoined) {
  // Starts from an installed application and sets only the Wi-Fi facts. An empty name means no
  // such network, as in MenuFacts.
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
  // The second case is the one where Join must stay away: a network is in range, but the phase is
  // found, so only the setting is left. While the joiner is busy, Join and Leave stay in the menu
  // and are switched off.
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
      // Keeps the Wi-Fi entries only. The longer "Save New Sessions When" keeps out "Save New
      // Sessions to Downloads", and a hint that speaks of joining does not match either, because
      // its line begins with "[detail] ".
      if (line.starts_with("Join ") || line.starts_with("Leave ") ||
          line.starts_with("Save New Sessions When")) {
        shown.push_back(line);
      }
    }
    EXPECT_EQ(shown, c.wifiEntries) << c.what;
  }
}

// The outcome is shown as a third information line, between the hint and the first separator, with
// the time from the facts' clock in front.
TEST(StatusMenuModelTest, LastOutcomeFollowsTheHint) {
  LinkState state = stateOf(LinkPhase::waiting());
  state.last =
      BridgeSnapshot::Outcome{"Saved 1 new session to Downloads > MyChron.", false, Clock::now()};
  const auto entries = describe(menuEntries(state, facts(true, false, false)));
  // Stops the test here when lines are missing, since the checks below index the first four.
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
  // Entry 0 is the headline and entry 1 the hint, which the silent phase has.
  const MenuEntry& hint = entries.at(1);
  EXPECT_EQ(hint.kind, MenuEntry::Kind::information);
  EXPECT_FALSE(hint.enabled);
  // Only wrapped is broken into lines; title keeps the text in one piece, which is why the two
  // must differ for a long hint.
  EXPECT_NE(hint.wrapped.find('\n'), std::string::npos) << hint.wrapped;
  EXPECT_NE(hint.wrapped, hint.title);

  // Gives a copy of the entry with this title. The title has to be in the menu, since the result
  // of the search is dereferenced at once.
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
  // Looked up by action and not by title, because the title is what is being checked and changes
  // with the folder.
  auto save = std::find_if(entries.begin(), entries.end(),
                           [](const MenuEntry& e) { return e.action == MenuAction::saveNew; });
  auto check = std::find_if(entries.begin(), entries.end(), [](const MenuEntry& e) {
    return e.action == MenuAction::checkConnection;
  });
  // Both iterators are dereferenced below, so a missing entry must end the test first.
  ASSERT_NE(save, entries.end());
  ASSERT_NE(check, entries.end());
  EXPECT_EQ(save->title, "Save New Sessions to Téléchargements");
  EXPECT_NE(save->toolTip.find("not already in Téléchargements > MyChron, "), std::string::npos)
      << save->toolTip;
  EXPECT_NE(check->toolTip.find("saves a report in Téléchargements > MyChron."), std::string::npos)
      << check->toolTip;
}

// The bolt is filled for found, downloading and working, and outlined for the other phases. A
// badge appears in two of them: the percentage of a download and "!" for a failed bridge.
TEST(StatusMenuModelTest, TrayLookOfEachPhase) {
  struct Case {
    LinkState state;
    TrayLook look;
  };
  // Stopping changes the tool tip but not the badge: the download still shows its 42%.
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

// Spaces and line ends collapsed into single spaces.
std::string words(const std::string& text) {
  // Lets a wrapped text be compared with its title whatever the line breaks. " a \n b " becomes "a
  // b": the leading space is dropped, the run in the middle gives one space, and the last one is
  // removed at the end.
  std::string out;
  for (char c : text) {
    const bool space = c == ' ' || c == '\n';
    // A space is skipped at the start and after another space, so out never holds two in a row.
    if (space && (out.empty() || out.back() == ' ')) continue;
    out += space ? ' ' : c;
  }
  // One pop_back is enough, as the loop leaves at most one space at the end.
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Each phase of the menu, with the Wi-Fi entries that come with it.
std::vector<std::pair<LinkState, MenuFacts>> everyPhase() {
  // Not installed, with a log and a network in range, so that the optional entries for installing,
  // the log and Wi-Fi are in the menu too.
  MenuFacts all = facts(false, true, true);
  all.wifi = true;
  all.joinableNetwork = "AiM-MYC5-4711";
  MenuFacts joined = all;
  // Cleared because StatusMenu::entries does not fill both names either: a joined network takes
  // the place of one in range.
  joined.joinableNetwork.clear();
  joined.joinedNetwork = "AiM-MYC5-4711";
  joined.backTo = "Home Wi-Fi";
  // The download is not stopping and the working phase is, so both "Stop Download" and "Stopping…"
  // come up.
  return {
      {stateOf(LinkPhase::starting()), all},
      {stateOf(LinkPhase::waiting()), all},
      {stateOf(LinkPhase::silent("10.0.0.2")), all},
      {stateOf(LinkPhase::found("10.0.0.1")), joined},
      {stateOf(LinkPhase::downloading(transfer), false, 600), all},
      {stateOf(LinkPhase::working(), true), all},
  };
}

// Every text of the menu in each phase goes through the catalogue whole, and
// the wrapping of the information lines keeps every word of it.
TEST(StatusMenuModelTest, EveryTextOfEachPhaseIsTranslatedAndNoneIsCut) {
  // Must come before the menus are built, as titles and tool tips are translated while the entries
  // are made.
  speakForTesting("pseudo");
  const MenuFacts all = everyPhase().front().second;
  LinkState withOutcome = stateOf(LinkPhase::found("10.0.0.1"));
  // The outcome's text is handed in ready-made and not looked up by the menu, so it is written in
  // the pseudo language here; plain English would fail the check.
  withOutcome.last = BridgeSnapshot::Outcome{"⟦Sàvéd⟧", false, Clock::now(), false};
  std::vector<std::pair<LinkState, MenuFacts>> cases = everyPhase();
  cases.push_back({withOutcome, all});
  // 30 and 75 seconds left join the 600 of everyPhase, to try the text of the time left with short
  // and long times.
  cases.push_back({stateOf(LinkPhase::downloading(transfer), false, 30), all});
  cases.push_back({stateOf(LinkPhase::downloading(transfer), false, 75), all});
  // everyPhase has no failed bridge. Its message comes from the caller like the outcome's text, so
  // it too is given in pseudo form.
  cases.push_back({stateOf(LinkPhase::bridgeFailed("⟦Pört 47815 îs tàkéñ⟧")), all});
  for (const auto& [state, menuFacts] : cases) {
    const std::string phase = title(state);
    EXPECT_TRUE(isPseudo(trayLook(state).toolTip)) << trayLook(state).toolTip;
    for (const MenuEntry& entry : menuEntries(state, menuFacts)) {
      // A separator has no text to translate.
      if (entry.kind == MenuEntry::Kind::separator) continue;
      EXPECT_TRUE(isPseudo(entry.title)) << phase << ": " << entry.title;
      // Many entries have no tool tip, and an empty one is not a missing translation.
      if (!entry.toolTip.empty()) {
        EXPECT_TRUE(isPseudo(entry.toolTip)) << entry.toolTip;
      }
      if (entry.kind == MenuEntry::Kind::information) {
        // Compared by words, because wrapping may turn spaces into line ends but must not drop or
        // cut anything.
        EXPECT_EQ(words(entry.wrapped), words(entry.title));
      }
    }
  }
}

// Each language's menu in each phase has a text of its own for every entry,
// and its plural forms: "Saved 1 new session", "Saved 2 new sessions".
TEST(StatusMenuModelTest, EachLanguageHasItsOwnMenuAndPlurals) {
  struct Case {
    const char* language;
    std::vector<std::string> saved;  // 0, 1, 2 and 5 sessions
  };
  const Case cases[] = {
      {"it",
       {"Salvati 0 turni nuovi in X.", "Salvato 1 turno nuovo in X.", "Salvati 2 turni nuovi in X.",
        "Salvati 5 turni nuovi in X."}},
      {"de",
       {"0 neue Sessions in X gespeichert.", "1 neue Session in X gespeichert.",
        "2 neue Sessions in X gespeichert.", "5 neue Sessions in X gespeichert."}},
      {"fr",
       {"0 nouvelle session enregistrée dans X.", "1 nouvelle session enregistrée dans X.",
        "2 nouvelles sessions enregistrées dans X.", "5 nouvelles sessions enregistrées dans X."}},
      {"es",
       {"Guardadas 0 tandas nuevas en X.", "Guardada 1 tanda nueva en X.",
        "Guardadas 2 tandas nuevas en X.", "Guardadas 5 tandas nuevas en X."}},
      {"nl",
       {"0 nieuwe sessies bewaard in X.", "1 nieuwe sessie bewaard in X.",
        "2 nieuwe sessies bewaard in X.", "5 nieuwe sessies bewaard in X."}},
  };
  // The English menus are the yardstick for the other languages. They are built first and hold
  // finished texts, so choosing another language later does not change them.
  speakForTesting("C");
  std::vector<std::vector<MenuEntry>> english;
  for (const auto& [state, menuFacts] : everyPhase())
    english.push_back(menuEntries(state, menuFacts));
  for (const Case& c : cases) {
    speakForTesting(c.language);
    const auto phases = everyPhase();
    for (std::size_t i = 0; i < phases.size(); ++i) {
      const auto entries = menuEntries(phases[i].first, phases[i].second);
      // The same phase must give the same number of entries in both languages; the loop below
      // pairs them by index and would run past the end of a shorter English menu.
      ASSERT_EQ(entries.size(), english[i].size()) << c.language;
      for (std::size_t e = 0; e < entries.size(); ++e) {
        if (entries[e].kind == MenuEntry::Kind::separator) continue;
        // A title equal to the English one counts as untranslated, so a translation that happens
        // to match the English text would fail here as well.
        EXPECT_NE(entries[e].title, english[i][e].title) << c.language;
        if (entries[e].kind == MenuEntry::Kind::information) {
          EXPECT_EQ(words(entries[e].wrapped), words(entries[e].title));
        }
      }
    }
    // In the order of Case::saved. The counts tell the plural rules apart: French uses the
    // singular for 0 ("0 nouvelle session"), while the other four languages use the plural there.
    const std::uint64_t counts[] = {0, 1, 2, 5};
    for (std::size_t i = 0; i < 4; ++i) {
      // The count is passed twice: trn picks the form by it, and fillIn then writes it in place of
      // {1}.
      EXPECT_EQ(
          fillIn(trn("Saved {1} new session to {2}.", "Saved {1} new sessions to {2}.", counts[i]),
                 {std::to_string(counts[i]), "X"}),
          c.saved[i]);
    }
    // savedText has to arrive at the same sentence as the direct lookup, here for 2 sessions.
    EXPECT_EQ(savedText(2, 0, "X"), c.saved[2]) << c.language;
  }
}

}  // namespace
}  // namespace vellastra
