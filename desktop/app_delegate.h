#pragma once

#include <memory>

#include "app/link_controller.h"
#include "desktop/status_menu.h"
#include "desktop/tray_view.h"

namespace vellastra {

// Application mode once the desktop's event loop runs: at launch it opens the
// log file, puts up the status menu, starts the controller and greets the
// user once; at quit it stops the logger work in progress. The caller has
// made sure this is the only copy running. Main thread only.
class AppDelegate {
 public:
  // The log file is started afresh once larger than this.
  static constexpr std::int64_t logKeepBytes = 2 * 1024 * 1024;

  // A panel started at login beside the application may take this long to
  // show its tray.
  static constexpr double trayWait = 5.0;

  AppDelegate(std::shared_ptr<LinkController> controller, DesktopServices services);

  // Greets the user once the view is in a tray. Without a tray after
  // `trayWait` the controller still runs and the user is told why nothing
  // shows; a tray that appears later closes that alert, and the welcome
  // follows. `view` outlives the delegate's use of it.
  void eventLoopStarted(TrayView& view, TimeFormatter clock);
  // Asks the logger work in progress to stop; nothing waits for it.
  void aboutToQuit();
  void showWelcome();
  // The Wi-Fi side, started with the menu; it comes back before the quit.
  void setWifi(std::shared_ptr<WifiJoiner> joiner) { joiner_ = std::move(joiner); }

  const std::shared_ptr<StatusMenu>& menu() const { return menu_; }

 private:
  void trayShown();
  // Tells the user why nothing shows, while there is still no tray.
  void noTray();
  // The welcome, the first time a tray shows the icon.
  void greet();

  std::shared_ptr<LinkController> controller_;
  DesktopServices services_;
  std::shared_ptr<StatusMenu> menu_;
  std::shared_ptr<WifiJoiner> joiner_;
  TrayView* view_ = nullptr;
  bool greeted_ = false;
  bool noTrayAlertShows_ = false;
};

}  // namespace vellastra
