/*
 * Ties the controller, the status menu and the desktop services together from launch to quit.
 * launchFinished opens the log, builds the menu, hooks it to the controller's states and only then
 * starts the controller. The greeting comes last and reads menu_, so showWelcome needs
 * launchFinished to have run.
 */
#include "app/desktop/app_delegate.h"

#include "app/desktop/status_menu_model.h"
#include "app/desktop/system_integration.h"
#include "app/desktop/welcome.h"
#include "app/headless_printer.h"
#include "core/base/log.h"
#include "core/link/link_config.h"

namespace vellastra {
namespace {

// Both keys name stored flags: under a new name, what earlier runs saved would no longer be found.
constexpr std::string_view shownKey = "welcomeShown";
constexpr std::string_view shownInApplicationsKey = "welcomeShownInApplications";

}  // namespace

AppDelegate::AppDelegate(std::shared_ptr<LinkController> controller, DesktopServices services)
    : controller_(std::move(controller)), services_(std::move(services)) {}

void AppDelegate::launchFinished(TrayView& view, bool trayAvailable, TimeFormatter clock) {
  const DesktopLocations& locations = services_.locations;
  Log::logToFile(locations.logFile, logKeepBytes);
  Log::info("app", "Vellastra " + std::string(linkVersion) + " started from " +
                       locations.application.string());
  menu_ = StatusMenu::create(controller_, locations.logFile, services_, view, std::move(clock));
  // The controller keeps this callback, so it holds the menu weakly: the menu was itself given the
  // controller, and states that arrive after the menu is gone are passed over.
  controller_->onState = [weak = std::weak_ptr<StatusMenu>(menu_)](const LinkState& state) {
    if (auto menu = weak.lock()) menu->show(state);
    if (Log::verbose) Log::debug("app", "state: " + wordLine(state) + ": " + title(state));
  };
  controller_->start();
  if (!trayAvailable && !keepRunningWithoutTray()) return;
  showWelcome();
}

void AppDelegate::willTerminate() {
  controller_->server()->stopCurrent();
  Log::info("app", "quit");
}

bool AppDelegate::keepRunningWithoutTray() {
  Log::warn("app",
            "this desktop has no system tray: the bolt and its menu cannot show; the "
            "bridge keeps serving");
  constexpr std::size_t quitButton = 1;
  // Every answer but button 1 keeps the application running.
  if (services_.platform->runAlert(noTrayAlert()).button != quitButton) return true;
  services_.platform->quit();
  return false;
}

void AppDelegate::showWelcome() {
  SettingsStore& settings = *services_.settings;
  const bool inApplications = menu_->isInApplications();
  const auto welcome =
      welcomeFor({settings.flag(shownKey), settings.flag(shownInApplicationsKey)}, inApplications);
  if (!welcome) return;
  // Stored before the alert opens, so a quit while it is up still counts as greeted.
  settings.setFlag(shownKey, welcome->after.shown);
  settings.setFlag(shownInApplicationsKey, welcome->after.shownInApplications);

  DesktopPlatform& platform = *services_.platform;
  const AlertAnswer answer = platform.runAlert(welcome->alert);
  if (welcome->alert.checkBox && answer.checkBoxOn) {
    // A failure here is told in a second alert and does not keep the dashboard below from opening.
    try {
      services_.loginItem->setEnabled(true);
    } catch (const std::exception& error) {
      platform.runAlert(loginTurnOnFailed(error.what()));
    }
  }
  if (answer.button == 0) platform.openUrl(dashboardUrl());
}

}  // namespace vellastra
