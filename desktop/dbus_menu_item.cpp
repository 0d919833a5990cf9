/*
 * Turns menu entries into the flat rows that a tray host draws, and fits a newer list of rows into
 * a menu that is already open. dbusMenuItems numbers the rows and escapes their labels with
 * dbusMenuLabel; shownLabel undoes the escaping for dbusMenuText. keptInShape aligns two such
 * lists by what their rows do, not by id or text, and returns exactly as many rows as the open
 * menu has.
 */
#include "desktop/dbus_menu_item.h"

#include <algorithm>
#include <sstream>

namespace vellastra {
namespace {

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  // An empty text still takes one row, with an empty label.
  if (lines.empty()) lines.emplace_back();
  return lines;
}

// The label as the host draws it: "__" shows one underscore, a single one
// none.
std::string shownLabel(std::string_view label) {
  std::string shown;
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (label[i] != '_') {
      shown += label[i];
    } else if (i + 1 < label.size() && label[i + 1] == '_') {
      shown += '_';
      ++i;
    }
  }
  return shown;
}

// Rows that one can stand for the other while a menu is open: separators,
// information lines of one style, items that do the same.
bool sameRole(const DBusMenuItem& a, const DBusMenuItem& b) {
  // A separator matches only another separator, so the comparisons below see two rows that are
  // both something else.
  if (a.separator || b.separator) return a.separator == b.separator;
  if (a.action || b.action)
    return a.action == b.action && a.checked.has_value() == b.checked.has_value();
  return a.enabled == b.enabled;
}

}  // namespace

std::string dbusMenuLabel(std::string_view title) {
  std::string label;
  for (char c : title) {
    label += c;
    if (c == '_') label += '_';
  }
  return label;
}

std::vector<DBusMenuItem> dbusMenuItems(const std::vector<MenuEntry>& entries) {
  std::vector<DBusMenuItem> items;
  const auto add = [&items](DBusMenuItem item) {
    item.id = static_cast<int>(items.size()) + 1;
    items.push_back(std::move(item));
  };
  for (const MenuEntry& entry : entries) {
    switch (entry.kind) {
      case MenuEntry::Kind::separator: {
        DBusMenuItem item;
        item.separator = true;
        add(std::move(item));
        break;
      }
      case MenuEntry::Kind::information:
        for (const std::string& line : linesOf(entry.wrapped)) {
          DBusMenuItem item;
          item.label = dbusMenuLabel(line);
          item.enabled = entry.style == MenuEntry::Style::headline;
          add(std::move(item));
        }
        break;
      case MenuEntry::Kind::action: {
        DBusMenuItem item;
        item.label = dbusMenuLabel(entry.title);
        item.enabled = entry.enabled;
        item.checked = entry.checked;
        item.action = entry.action;
        add(std::move(item));
        break;
      }
    }
  }
  return items;
}

std::vector<DBusMenuItem> keptInShape(const std::vector<DBusMenuItem>& open,
                                      const std::vector<DBusMenuItem>& next) {
  // The longest run of rows in common, in order (a menu has a few dozen).
  const std::size_t n = open.size(), m = next.size();
  // common[i][j] is the length of the longest match between open from i on and next from j on. The
  // extra row and column of zeros stand for a list that is used up, and the loops run backwards
  // because each cell reads the ones after it.
  std::vector<std::vector<std::size_t>> common(n + 1, std::vector<std::size_t>(m + 1, 0));
  for (std::size_t i = n; i-- > 0;) {
    for (std::size_t j = m; j-- > 0;) {
      common[i][j] = sameRole(open[i], next[j]) ? common[i + 1][j + 1] + 1
                                                : std::max(common[i + 1][j], common[i][j + 1]);
    }
  }
  std::vector<DBusMenuItem> kept;
  std::size_t i = 0, j = 0;
  // Each pass either uses up one open row and adds one to the result, or skips a new row. With
  // open A, B and next A, C, B, A matches, C is skipped because common[1][2] = 1 beats
  // common[2][1] = 0, and B matches.
  while (i < n) {
    if (j < m && sameRole(open[i], next[j])) {
      kept.push_back(next[j++]);
      // The new content goes under the id that the host already has for this row.
      kept.back().id = open[i++].id;
    } else if (j < m && common[i][j + 1] > common[i + 1][j]) {
      ++j;  // a new row, for when the menu has closed
    } else {
      DBusMenuItem row = open[i++];
      if (row.action) {
        row.enabled = false;
      } else if (!row.separator) {
        row.label.clear();
      }
      kept.push_back(std::move(row));
    }
  }
  return kept;
}

std::string dbusMenuText(const std::vector<DBusMenuItem>& items) {
  std::string text;
  for (const DBusMenuItem& item : items) {
    if (item.separator) {
      text += "---\n";
      continue;
    }
    if (item.checked) text += *item.checked ? "[x] " : "[ ] ";
    text += shownLabel(item.label);
    if (!item.enabled) text += "    (dimmed)";
    text += "\n";
  }
  return text;
}

}  // namespace vellastra
