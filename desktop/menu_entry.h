#pragma once

#include <optional>
#include <string>

namespace vellastra {

// What the menu's items do; the status menu carries each one out.
enum class MenuAction {
  tryAgain,
  openSite,
  saveNew,
  stopJob,
  checkConnection,
  joinWifi,
  leaveWifi,
  toggleSaveOnSight,
  explainMove,
  toggleLogin,
  openLog,
  about,
  quit,
};

// One entry of the status menu: an information line (disabled, styled, its
// text wrapped), an action item, or a separator.
struct MenuEntry {
  enum class Kind { information, action, separator };
  enum class Style { headline, detail };

  Kind kind = Kind::separator;
  // Information: the plain text; action: the title.
  std::string title;
  // Information only.
  std::string wrapped;
  Style style = Style::detail;
  // Action only.
  MenuAction action = MenuAction::about;
  bool enabled = false;
  std::string toolTip;
  std::optional<bool> checked;  // items with a check mark: whether it is on
  std::string shortcut;         // the key that chooses it with Ctrl, while the menu is open

  static MenuEntry information(std::string text, Style style);
  static MenuEntry item(std::string title, MenuAction action, bool enabled = true);
  static MenuEntry separator();

  bool operator==(const MenuEntry&) const = default;
};

}  // namespace vellastra
