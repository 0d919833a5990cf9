#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/menu_entry.h"

namespace vellastra {

// One item of the status menu as trays that draw it themselves get it over
// D-Bus (StatusNotifierItem hosts: GNOME's AppIndicator extension, KDE
// Plasma). Such a menu has no styled or wrapped text, so an information line
// becomes one item a line: the headline's lines enabled, in the menu's own
// colour, the detail's disabled, which hosts draw dimmed. Neither does
// anything when clicked. No item carries its key equivalent: the keys go to
// the host's menu, and no host hands them on.
struct DBusMenuItem {
  int id = 0;  // 1, 2, … in order; the menu itself is 0
  bool separator = false;
  std::string label;  // as sent: see dbusMenuLabel
  bool enabled = true;
  std::optional<bool> checked;       // items with a check mark
  std::optional<MenuAction> action;  // what a click does, if anything
  bool operator==(const DBusMenuItem&) const = default;
};

std::vector<DBusMenuItem> dbusMenuItems(const std::vector<MenuEntry>& entries);

// A title as that format takes it: a single "_" marks the access key there and
// is not shown, so every underscore is doubled.
std::string dbusMenuLabel(std::string_view title);

// `next` in the rows of `open`, a menu that the host shows now: hosts told
// of rows that come or go while it is open run off the screen or keep their
// old height. Rows of both take the new text (information lines in order,
// items by what they do); a row that `next` lacks stays, greyed, and an
// information line blank; rows that `open` lacks wait for the menu to close.
// The result has the ids of `open`.
std::vector<DBusMenuItem> keptInShape(const std::vector<DBusMenuItem>& open,
                                      const std::vector<DBusMenuItem>& next);

// The items one a line, as a host shows them, for people to read: labels as
// shown, "(dimmed)" for disabled ones, "[x]"/"[ ]" for check marks, "---".
std::string dbusMenuText(const std::vector<DBusMenuItem>& items);

}  // namespace vellastra
