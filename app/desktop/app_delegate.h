#pragma once

#include <memory>

#include "app/desktop/status_menu.h"
#include "app/desktop/tray_view.h"
#include "app/link_controller.h"

namespace vellastra {

// Application mode once the desktop's event loop runs: at launch it opens the
// log file, puts up the status menu, starts the controller and greets the
// user once; at quit it stops the logger work in progress. The caller has
// made sure this is the only copy running. Main thread only.
class AppDelegate {
 public:
  // The log file is started afresh once larger than this.
  static constexpr std::int64_t logKeepBytes = 2 * 1024 * 1024;

  AppDelegate(std::shared_ptr<LinkController> controller, DesktopServices services);

  // `trayAvailable`: whether the desktop has a tray to show the icon in;
  // without one the controller still runs and the user is told why nothing
  // shows.
  void launchFinished(TrayView& view, bool trayAvailable, TimeFormatter clock);
  // Asks the logger work in progress to stop; nothing waits for it.
  void willTerminate();
  void showWelcome();

  const std::shared_ptr<StatusMenu>& menu() const { return menu_; }

 private:
  // Tells the user why nothing shows; false when they chose to quit.
  bool keepRunningWithoutTray();

  std::shared_ptr<LinkController> controller_;
  DesktopServices services_;
  std::shared_ptr<StatusMenu> menu_;
};

}  // namespace vellastra
