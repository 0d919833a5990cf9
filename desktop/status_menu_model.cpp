#include "desktop/status_menu_model.h"

#include "core/link/link_config.h"
#include "core/sessions/session_folder.h"
#include "desktop/bolt.h"

namespace vellastra {
namespace {

using Style = MenuEntry::Style;

bool usesLogger(const LinkState& state) {
  return state.phase.kind() == LinkPhase::Case::downloading ||
         state.phase.kind() == LinkPhase::Case::working;
}

void addInformation(std::vector<MenuEntry>& entries, const LinkState& state,
                    const MenuFacts& facts) {
  entries.push_back(MenuEntry::information(title(state), Style::headline));
  if (auto text = hint(state)) entries.push_back(MenuEntry::information(*text, Style::detail));
  if (facts.clock) {
    if (auto line = lastLine(state, facts.clock)) {
      entries.push_back(MenuEntry::information(*line, Style::detail));
    }
  }
  if (state.phase.kind() == LinkPhase::Case::bridgeFailed) {
    entries.push_back(MenuEntry::item("Try Again", MenuAction::tryAgain));
  }
}

// Join while a logger's network is in range and no logger is found, Leave
// while joined by this application, and the setting that does both by itself.
void addWifiActions(std::vector<MenuEntry>& entries, const LinkState& state,
                    const MenuFacts& facts) {
  if (!facts.wifi) return;
  const bool noLogger = state.phase.kind() == LinkPhase::Case::waiting ||
                        state.phase.kind() == LinkPhase::Case::silent;
  if (!facts.joinedNetwork.empty()) {
    const std::string back = facts.backTo.empty() ? "" : " (Back to " + facts.backTo + ")";
    entries.push_back(MenuEntry::item("Leave " + facts.joinedNetwork + back, MenuAction::leaveWifi,
                                      !facts.wifiBusy));
  } else if (!facts.joinableNetwork.empty() && noLogger) {
    entries.push_back(
        MenuEntry::item("Join " + facts.joinableNetwork, MenuAction::joinWifi, !facts.wifiBusy));
  }
  MenuEntry onSight = MenuEntry::item("Save New Sessions When the MyChron's Wi-Fi Appears",
                                      MenuAction::toggleSaveOnSight);
  onSight.checked = facts.saveOnSight;
  onSight.toolTip =
      "Each time the MyChron's Wi-Fi comes in range: join it, save what is new, and go back to "
      "the network this computer was on. Never while a page downloads from the MyChron.";
  entries.push_back(onSight);
}

void addLoggerActions(std::vector<MenuEntry>& entries, const LinkState& state,
                      const MenuFacts& facts) {
  entries.push_back(MenuEntry::item("Open " + siteHost, MenuAction::openSite));

  const std::string folder = standardFolderWords(facts.sessionFolder);
  MenuEntry save =
      MenuEntry::item("Save New Sessions to " + downloadFolderName(facts.sessionFolder),
                      MenuAction::saveNew, state.phase.kind() == LinkPhase::Case::found);
  save.toolTip = "Saves every session on the MyChron that is not already in " + folder +
                 ", without the website: handy when a browser cannot reach this app from " +
                 siteHost + ".";
  entries.push_back(save);

  if (usesLogger(state)) {
    entries.push_back(state.stopping ? MenuEntry::item("Stopping…", MenuAction::stopJob, false)
                                     : MenuEntry::item("Stop Download", MenuAction::stopJob));
  }

  addWifiActions(entries, state, facts);
  MenuEntry check = MenuEntry::item("Check the Connection…", MenuAction::checkConnection,
                                    !usesLogger(state) && !facts.bridgeError);
  check.toolTip =
      "Walks through each step of reaching the MyChron and saves a report in " + folder + ".";
  entries.push_back(check);
}

void addApplicationActions(std::vector<MenuEntry>& entries, const MenuFacts& facts) {
  if (!facts.inApplications) {
    entries.push_back(MenuEntry::item("How to Install Vellastra…", MenuAction::explainMove));
  }
  MenuEntry login = MenuEntry::item("Start at Login", MenuAction::toggleLogin);
  login.checked = facts.startsAtLogin;
  entries.push_back(login);
  if (facts.hasLog) entries.push_back(MenuEntry::item("Open Log", MenuAction::openLog));
  entries.push_back(MenuEntry::item("About Vellastra", MenuAction::about));
}

}  // namespace

std::vector<MenuEntry> menuEntries(const LinkState& state, const MenuFacts& facts) {
  std::vector<MenuEntry> entries;
  addInformation(entries, state, facts);
  entries.push_back(MenuEntry::separator());
  addLoggerActions(entries, state, facts);
  entries.push_back(MenuEntry::separator());
  addApplicationActions(entries, facts);
  entries.push_back(MenuEntry::separator());
  MenuEntry quit = MenuEntry::item("Quit Vellastra", MenuAction::quit);
  quit.shortcut = "q";
  entries.push_back(quit);
  return entries;
}

TrayLook trayLook(const LinkState& state) {
  return {boltFilled(state.phase.kind()), badge(state), "Vellastra: " + title(state)};
}

std::string dashboardUrl() { return "https://www." + siteHost + "/dashboard?kartsync=on"; }

}  // namespace vellastra
