#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "app/link_state.h"
#include "desktop/menu_entry.h"

namespace vellastra {

// What the menu shows besides the link's state: facts of the platform and of
// the controller at the moment the menu is built.
struct MenuFacts {
  bool bridgeError = false;     // the controller has a bridge start failure
  bool inApplications = false;  // installed where applications belong
  bool startsAtLogin = false;   // the login item is on
  bool hasLog = false;          // there is a log file to open
  TimeFormatter clock;          // local time of day, short style, no date
  // Where the jobs save, named in the entries' texts ("Downloads > MyChron").
  std::filesystem::path sessionFolder = "Downloads/MyChron";
  // The Wi-Fi entries, when NetworkManager's side runs.
  bool wifi = false;
  std::string joinableNetwork;  // a logger's network in range to offer; empty for none
  std::string joinedNetwork;    // the one this application joined; empty for none
  std::string backTo;           // where leaving it goes; empty for no network
  bool wifiBusy = false;        // a join or a leave is under way
  bool saveOnSight = false;     // the setting
};

// The status menu's entries for `state`, in order.
std::vector<MenuEntry> menuEntries(const LinkState& state, const MenuFacts& facts);

// The tray icon's look: the bolt filled or outlined, the badge beside it, and
// the tool tip (also what assistive technology reads).
struct TrayLook {
  bool filled = false;
  std::string badge;
  std::string toolTip;
  bool operator==(const TrayLook&) const = default;
};
TrayLook trayLook(const LinkState& state);

// The website's dashboard, opened from the menu and the welcome.
std::string dashboardUrl();

}  // namespace vellastra
