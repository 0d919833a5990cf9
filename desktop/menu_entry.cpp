/*
 * Builds the entries of the menu: each factory sets the fields its kind uses and leaves the rest
 * at the struct's defaults.
 */
#include "desktop/menu_entry.h"

#include "desktop/wrap_text.h"

namespace vellastra {
namespace {

constexpr std::size_t informationWidth = 52;

}  // namespace

MenuEntry MenuEntry::information(std::string text, Style style) {
  MenuEntry entry;
  entry.kind = Kind::information;
  // Wrapped first, because the move below leaves text unspecified.
  entry.wrapped = wrapText(text, informationWidth);
  entry.title = std::move(text);
  entry.style = style;
  return entry;
}

MenuEntry MenuEntry::item(std::string title, MenuAction action, bool enabled) {
  MenuEntry entry;
  entry.kind = Kind::action;
  entry.title = std::move(title);
  entry.action = action;
  entry.enabled = enabled;
  return entry;
}

MenuEntry MenuEntry::separator() { return {}; }

}  // namespace vellastra
