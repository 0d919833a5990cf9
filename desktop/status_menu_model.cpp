/*
 * Turns the link's state and a set of facts into the menu's entries and the tray icon's look.
 * Nothing is kept between calls, so in one language the same state and facts give the same result,
 * and the tests need no desktop. menuEntries sets the order and puts separators between the
 * groups, while each helper appends its own group to the shared list. A choice that cannot be made
 * now is either left out or shown disabled.
 */
#include "desktop/status_menu_model.h"

#include "core/base/translation.h"
#include "core/link/link_config.h"
#include "core/sessions/session_folder.h"
#include "desktop/bolt.h"

namespace vellastra {
namespace {

using Style = MenuEntry::Style;

// A job is under way in these two phases; they bring the Stop entry and disable the connection
// check.
bool usesLogger(const LinkState& state) {
  return state.phase.kind() == LinkPhase::Case::downloading ||
         state.phase.kind() == LinkPhase::Case::working;
}

void addInformation(std::vector<MenuEntry>& entries, const LinkState& state,
                    const MenuFacts& facts) {
  entries.push_back(MenuEntry::information(title(state), Style::headline));
  if (auto text = hint(state)) entries.push_back(MenuEntry::information(*text, Style::detail));
  // An empty clock leaves out the last outcome, whose line needs the time.
  if (facts.clock) {
    if (auto line = lastLine(state, facts.clock)) {
      entries.push_back(MenuEntry::information(*line, Style::detail));
    }
  }
  if (state.phase.kind() == LinkPhase::Case::bridgeFailed) {
    entries.push_back(MenuEntry::item(tr("Try Again"), MenuAction::tryAgain));
  }
}

// Join while a logger's network is in range and no logger is found, Leave
// while joined by this application, and the setting that does both by itself.
void addWifiActions(std::vector<MenuEntry>& entries, const LinkState& state,
                    const MenuFacts& facts) {
  if (!facts.wifi) return;
  // Found, downloading and the other phases offer no Join, even with a logger's network in range.
  const bool noLogger = state.phase.kind() == LinkPhase::Case::waiting ||
                        state.phase.kind() == LinkPhase::Case::silent;
  // Leave does not depend on the phase and wins over Join. With AiM-MYC5-4711 joined from Home
  // Wi-Fi it reads "Leave AiM-MYC5-4711 (Back to Home Wi-Fi)"; with no network to go back to, the
  // bracket is left out.
  if (!facts.joinedNetwork.empty()) {
    const std::string label = facts.backTo.empty() ? fillIn(tr("Leave {1}"), {facts.joinedNetwork})
                                                   : fillIn(tr("Leave {1} (Back to {2})"),
                                                            {facts.joinedNetwork, facts.backTo});
    entries.push_back(MenuEntry::item(label, MenuAction::leaveWifi, !facts.wifiBusy));
  } else if (!facts.joinableNetwork.empty() && noLogger) {
    entries.push_back(MenuEntry::item(fillIn(tr("Join {1}"), {facts.joinableNetwork}),
                                      MenuAction::joinWifi, !facts.wifiBusy));
  }
  MenuEntry onSight = MenuEntry::item(tr("Save New Sessions When the MyChron's Wi-Fi Appears"),
                                      MenuAction::toggleSaveOnSight);
  onSight.checked = facts.saveOnSight;
  onSight.toolTip =
      tr("Each time the MyChron's Wi-Fi comes in range: join it, save what is new, and go back to "
         "the network this computer was on. Never while a page downloads from the MyChron.");
  entries.push_back(onSight);
}

void addLoggerActions(std::vector<MenuEntry>& entries, const LinkState& state,
                      const MenuFacts& facts) {
  entries.push_back(MenuEntry::item(fillIn(tr("Open {1}"), {siteHost}), MenuAction::openSite));

  // Two forms of the folder's name: for /home/racer/Téléchargements/MyChron the tool tips say
  // "Téléchargements > MyChron" and the title of the save entry just "Téléchargements".
  const std::string folder = standardFolderWords(facts.sessionFolder);
  MenuEntry save = MenuEntry::item(
      fillIn(tr("Save New Sessions to {1}"), {downloadFolderName(facts.sessionFolder)}),
      MenuAction::saveNew, state.phase.kind() == LinkPhase::Case::found);
  save.toolTip = fillIn(tr("Saves every session on the MyChron that is not already in {1}, without "
                           "the website: handy when a browser cannot reach this app from {2}."),
                        {folder, siteHost});
  entries.push_back(save);

  // Once a stop is asked for, the entry stays in place but disabled, so the menu cannot ask for it
  // twice.
  if (usesLogger(state)) {
    entries.push_back(state.stopping ? MenuEntry::item(tr("Stopping…"), MenuAction::stopJob, false)
                                     : MenuEntry::item(tr("Stop Download"), MenuAction::stopJob));
  }

  addWifiActions(entries, state, facts);
  // The check does not need a logger to be found, unlike saving; a running job or a bridge that
  // failed to start disables it.
  MenuEntry check = MenuEntry::item(tr("Check the Connection…"), MenuAction::checkConnection,
                                    !usesLogger(state) && !facts.bridgeError);
  check.toolTip = fillIn(
      tr("Walks through each step of reaching the MyChron and saves a report in {1}."), {folder});
  entries.push_back(check);
}

void addApplicationActions(std::vector<MenuEntry>& entries, const MenuFacts& facts) {
  if (!facts.inApplications) {
    entries.push_back(MenuEntry::item(tr("How to Install Vellastra…"), MenuAction::explainMove));
  }
  MenuEntry login = MenuEntry::item(tr("Start at Login"), MenuAction::toggleLogin);
  login.checked = facts.startsAtLogin;
  entries.push_back(login);
  if (facts.hasLog) entries.push_back(MenuEntry::item(tr("Open Log"), MenuAction::openLog));
  entries.push_back(MenuEntry::item(tr("About Vellastra"), MenuAction::about));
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
  MenuEntry quit = MenuEntry::item(tr("Quit Vellastra"), MenuAction::quit);
  quit.shortcut = "q";
  entries.push_back(quit);
  return entries;
}

// The tool tip carries the same title as the menu's headline, so the two agree for one state.
TrayLook trayLook(const LinkState& state) {
  return {boltFilled(state.phase.kind()), badge(state),
          fillIn(tr("Vellastra: {1}"), {title(state)})};
}

std::string dashboardUrl() { return "https://www." + siteHost + "/dashboard?kartsync=on"; }

}  // namespace vellastra
