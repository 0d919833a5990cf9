#include "desktop/dbus_menu_item.h"

#include <sstream>

namespace vellastra {
namespace {

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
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
        item.shortcutKey = entry.shortcut;
        item.action = entry.action;
        add(std::move(item));
        break;
      }
    }
  }
  return items;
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
    if (!item.shortcutKey.empty()) text += "    Ctrl+" + item.shortcutKey;
    if (!item.enabled) text += "    (dimmed)";
    text += "\n";
  }
  return text;
}

}  // namespace vellastra
