/*
 * Runs the application's desktop life from launch to quit on top of a status menu, the link
 * controller and the platform's alerts. The welcome is reached through greet() from three places:
 * at launch when a tray is already there, when one appears later, and after the alert about a
 * missing tray has closed. The two flags greeted_ and noTrayAlertShows_ keep those paths from
 * showing it twice or stacking it on another alert.
 */
#include "desktop/app_delegate.h"

#include <utility>

#include "app/headless_printer.h"
#include "core/base/log.h"
#include "core/link/link_config.h"
#include "desktop/status_menu_model.h"
#include "desktop/system_integration.h"
#include "desktop/welcome.h"

namespace vellastra {
namespace {

constexpr std::string_view shownKey = "welcomeShown";
constexpr std::string_view shownInApplicationsKey = "welcomeShownInApplications";

}  // namespace

AppDelegate::AppDelegate(std::shared_ptr<LinkController> controller, DesktopServices services)
    : controller_(std::move(controller)), services_(std::move(services)) {}

void AppDelegate::eventLoopStarted(TrayView& view, TimeFormatter clock) {
  const DesktopLocations& locations = services_.locations;
  Log::logToFile(locations.logFile, logKeepBytes);
  Log::info("app", "Vellastra " + std::string(linkVersion) + " started from " +
                       locations.application.string());
  menu_ = StatusMenu::create(controller_, locations.logFile, services_, view, std::move(clock));
  // Set before start(), so the menu misses no state. The weak pointer keeps this callback from
  // prolonging the menu's life.
  controller_->onState = [weak = std::weak_ptr<StatusMenu>(menu_)](const LinkState& state) {
    if (auto menu = weak.lock()) menu->show(state);
    if (Log::verbose) Log::debug("app", "state: " + wordLine(state) + ": " + title(state));
  };
  controller_->start();
  if (joiner_) {
    menu_->attachWifi(joiner_);
    joiner_->start();
  }
  view_ = &view;
  view.onTrayShown = [this] { trayShown(); };
  if (view.inTray()) {
    greet();
    return;
  }
  Log::info("app", "no tray shows the icon yet; waiting for one");
  services_.platform->after(trayWait, [this] {
    if (!view_->inTray()) noTray();
  });
}

void AppDelegate::aboutToQuit() {
  controller_->gate()->stopCurrent();
  if (joiner_) joiner_->leaveBeforeExit();
  Log::info("app", "quit");
}

void AppDelegate::trayShown() {
  Log::info("app", "a tray shows the icon");
  // The code after the alert greets, once the alert has closed.
  if (noTrayAlertShows_) {
    // This runs inside noTray()'s runAlert(), which is still waiting for its answer.
    services_.platform->closeAlert();
    return;
  }
  greet();
}

void AppDelegate::noTray() {
  Log::warn("app",
            "this desktop has no system tray: the bolt and its menu cannot show; the "
            "bridge keeps serving");
  noTrayAlertShows_ = true;
  const AlertAnswer answer = services_.platform->runAlert(noTrayAlert());
  noTrayAlertShows_ = false;
  // Looked at before the answer: an alert closed by trayShown() also returns a button, and that
  // must not quit.
  if (view_->inTray()) {
    greet();
    return;
  }
  constexpr std::size_t quitButton = 1;
  if (answer.button == quitButton) services_.platform->quit();
}

void AppDelegate::greet() {
  // The flag is set before the alert opens, so a second tray event during the welcome finds it
  // already true.
  if (std::exchange(greeted_, true)) return;
  showWelcome();
}

void AppDelegate::showWelcome() {
  SettingsStore& settings = *services_.settings;
  const bool inApplications = menu_->isInApplications();
  const auto welcome =
      welcomeFor({settings.flag(shownKey), settings.flag(shownInApplicationsKey)}, inApplications);
  if (!welcome) return;
  // Stored before the alert runs, so the welcome counts as shown however it ends.
  settings.setFlag(shownKey, welcome->after.shown);
  settings.setFlag(shownInApplicationsKey, welcome->after.shownInApplications);

  DesktopPlatform& platform = *services_.platform;
  const AlertAnswer answer = platform.runAlert(welcome->alert);
  if (welcome->alert.checkBox && answer.checkBoxOn) {
    try {
      services_.autostart->setEnabled(true);
    } catch (const std::exception& error) {
      platform.runAlert(loginTurnOnFailed(error.what()));
    }
  }
  if (answer.button == 0) platform.openUrl(dashboardUrl());
}

}  // namespace vellastra
