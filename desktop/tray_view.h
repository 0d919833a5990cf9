#pragma once

#include <functional>
#include <vector>

#include "desktop/menu_entry.h"
#include "desktop/status_menu_model.h"

namespace vellastra {

// The tray icon and its menu as the desktop shows them. Main thread only.
class TrayView {
 public:
  virtual ~TrayView() = default;
  virtual void showLook(const TrayLook& look) = 0;
  // Whether the menu has been filled (it stays empty until first opened).
  virtual bool hasEntries() const = 0;
  virtual void showEntries(const std::vector<MenuEntry>& entries) = 0;
  // Whether a tray shows the icon now.
  virtual bool inTray() const = 0;

  // Called just before the menu opens, so that it can be filled.
  std::function<void()> onOpen;
  // Called when an item is chosen, once the menu has closed.
  std::function<void(MenuAction)> onAction;
  // Called when a tray starts to show the icon: one that started after the
  // application, or came back.
  std::function<void()> onTrayShown;
};

}  // namespace vellastra
