#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "app/link_controller.h"
#include "app/link_state.h"
#include "app/wifi_joiner.h"
#include "desktop/desktop_locations.h"
#include "desktop/desktop_platform.h"
#include "desktop/job_ending.h"
#include "desktop/menu_entry.h"
#include "desktop/tray_view.h"

namespace vellastra {

// The desktop's services for the status menu and the application delegate.
struct DesktopServices {
  std::shared_ptr<DesktopPlatform> platform;
  std::shared_ptr<SettingsStore> settings;
  std::shared_ptr<Autostart> autostart;
  DesktopLocations locations;
};

// The whole user interface of application mode: the tray icon shows the
// controller's state, its menu is built afresh from the current state each
// time it opens (and while it has entries, on every change), and its items
// start the jobs and show how they ended. Main thread only.
class StatusMenu : public std::enable_shared_from_this<StatusMenu> {
 public:
  // Shows the controller's current state at once. `logFile` offers "Open Log".
  static std::shared_ptr<StatusMenu> create(std::shared_ptr<LinkController> controller,
                                            std::optional<std::filesystem::path> logFile,
                                            DesktopServices services, TrayView& view,
                                            TimeFormatter clock);
  StatusMenu(const StatusMenu&) = delete;
  StatusMenu& operator=(const StatusMenu&) = delete;

  // The icon for `state`; the menu is rebuilt when it has entries.
  void show(const LinkState& state);
  // Fills the menu from the controller's current state.
  void rebuild();
  // The menu is about to open: fills it, and notes what it shows in the
  // debug log.
  void opened();
  std::vector<MenuEntry> entries() const;

  void perform(MenuAction action);
  void showSaveResult(const SaveResult& result);
  void showCheckResult(const CheckResult& result);
  bool isInApplications() const;
  // The Wi-Fi entries, their setting (kept in the settings store) and the
  // notifications of what the joiner does.
  void attachWifi(std::shared_ptr<WifiJoiner> joiner);

  // The settings store's key of "Save New Sessions When the MyChron's Wi-Fi Appears".
  static constexpr std::string_view saveOnSightKey = "saveNewSessionsWhenWifiAppears";

 private:
  StatusMenu(std::shared_ptr<LinkController> controller,
             std::optional<std::filesystem::path> logFile, DesktopServices services, TrayView& view,
             TimeFormatter clock);
  void toggleStartAtLogin();
  void present(const JobEnding& ending);

  std::shared_ptr<LinkController> controller_;
  std::optional<std::filesystem::path> logFile_;
  DesktopServices services_;
  TrayView& view_;
  TimeFormatter clock_;
  std::shared_ptr<WifiJoiner> joiner_;
};

}  // namespace vellastra
