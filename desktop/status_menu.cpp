/*
 * Joins the tray view to the controller, the Wi-Fi joiner and the desktop's services. State flows
 * outwards: show sets the icon, and entries gathers the facts of the moment for menuEntries, whose
 * result goes to the view. Choices flow back through the view's onAction into perform, which
 * starts a job or calls a service; a finished job returns through a callback to present. Callbacks
 * hold the menu weakly, so one that comes after the menu is gone does nothing. The joiner is
 * optional and comes later, through attachWifi.
 */
#include "desktop/status_menu.h"

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/sessions/session_folder.h"
#include "core/wifi/logger_network.h"
#include "desktop/status_menu_model.h"
#include "desktop/system_integration.h"
#include "desktop/wifi_notices.h"

namespace vellastra {

std::shared_ptr<StatusMenu> StatusMenu::create(std::shared_ptr<LinkController> controller,
                                               std::optional<std::filesystem::path> logFile,
                                               DesktopServices services, TrayView& view,
                                               TimeFormatter clock) {
  // The constructor is private, so make_shared cannot reach it. A shared_ptr must own the menu all
  // the same, since perform and attachWifi rely on weak_from_this.
  std::shared_ptr<StatusMenu> menu(new StatusMenu(std::move(controller), std::move(logFile),
                                                  std::move(services), view, std::move(clock)));
  // The view is only referred to and must outlive the menu; a strong pointer in its callbacks
  // would keep the menu alive as long as they are set.
  std::weak_ptr<StatusMenu> weak = menu;
  view.onOpen = [weak] {
    if (auto self = weak.lock()) self->opened();
  };
  view.onAction = [weak](MenuAction action) {
    if (auto self = weak.lock()) self->perform(action);
  };
  menu->show(menu->controller_->state());
  return menu;
}

StatusMenu::StatusMenu(std::shared_ptr<LinkController> controller,
                       std::optional<std::filesystem::path> logFile, DesktopServices services,
                       TrayView& view, TimeFormatter clock)
    : controller_(std::move(controller)),
      logFile_(std::move(logFile)),
      services_(std::move(services)),
      view_(view),
      clock_(std::move(clock)) {}

void StatusMenu::show(const LinkState& state) {
  view_.showLook(trayLook(state));
  if (view_.hasEntries()) rebuild();
}

void StatusMenu::rebuild() { view_.showEntries(entries()); }

void StatusMenu::opened() {
  // Built once and kept, so that the log names the very entries that were shown.
  const std::vector<MenuEntry> shown = entries();
  view_.showEntries(shown);
  if (!Log::verbose) return;
  std::string titles;
  for (const MenuEntry& entry : shown) {
    if (!titles.empty()) titles += " | ";
    titles += entry.kind == MenuEntry::Kind::separator ? "---" : entry.title;
  }
  Log::debug("app", "menu opened: " + titles);
}

std::vector<MenuEntry> StatusMenu::entries() const {
  MenuFacts facts;
  facts.bridgeError = controller_->bridgeError().has_value();
  facts.inApplications = isInApplications();
  facts.startsAtLogin = services_.autostart->enabled();
  facts.hasLog = logFile_.has_value();
  facts.clock = clock_;
  facts.sessionFolder = services_.locations.sessionFolder;
  // With no joiner, wifi stays false and menuEntries leaves out the Wi-Fi entries.
  if (joiner_) {
    facts.wifi = true;
    facts.saveOnSight = joiner_->savesOnSight();
    facts.wifiBusy = joiner_->busy();
    // A network already joined goes before one in range, so joinedNetwork and joinableNetwork are
    // not both filled.
    if (const auto& joined = joiner_->joined()) {
      facts.joinedNetwork = shownNetworkName(joined->network);
      facts.backTo = loggedText(joined->previousName);
    } else if (!joiner_->networks().empty()) {
      facts.joinableNetwork = shownNetworkName(joiner_->networks().front().ssid);
    }
  }
  return menuEntries(controller_->state(), facts);
}

bool StatusMenu::isInApplications() const {
  return vellastra::isInApplications(services_.locations.application, services_.locations.home);
}

void StatusMenu::perform(MenuAction action) {
  DesktopPlatform& platform = *services_.platform;
  std::weak_ptr<StatusMenu> weak = weak_from_this();
  const SessionFolder folder(services_.locations.sessionFolder);
  switch (action) {
    case MenuAction::tryAgain:
      controller_->startBridge();
      controller_->lookNow();
      break;
    case MenuAction::openSite: platform.openUrl(dashboardUrl()); break;
    case MenuAction::saveNew:
      controller_->saveNewSessions(folder, [weak](const SaveResult& result) {
        if (auto self = weak.lock()) self->showSaveResult(result);
      });
      break;
    case MenuAction::stopJob: controller_->gate()->stopCurrent(); break;
    case MenuAction::checkConnection:
      controller_->runConnectionCheck(folder, [weak](const CheckResult& result) {
        if (auto self = weak.lock()) self->showCheckResult(result);
      });
      break;
    case MenuAction::joinWifi:
      // The list is looked at again, since the menu may have been built before it changed; with an
      // empty list the choice does nothing.
      if (joiner_ && !joiner_->networks().empty()) joiner_->join(joiner_->networks().front().ssid);
      break;
    case MenuAction::leaveWifi:
      if (joiner_) joiner_->leave();
      break;
    case MenuAction::toggleSaveOnSight:
      if (joiner_) {
        // The joiner's own value is turned round, stored, and then put to use; rebuild comes last
        // so that the check mark shows the new value.
        const bool on = !joiner_->savesOnSight();
        services_.settings->setFlag(saveOnSightKey, on);
        joiner_->setSaveOnSight(on, folder);
        rebuild();
      }
      break;
    case MenuAction::explainMove:
      platform.runAlert(moveExplanation(services_.locations.application));
      break;
    case MenuAction::toggleLogin: toggleStartAtLogin(); break;
    case MenuAction::openLog:
      if (logFile_) platform.openFile(*logFile_);
      break;
    case MenuAction::about: platform.showAbout(aboutCredits()); break;
    case MenuAction::quit: platform.quit(); break;
  }
}

void StatusMenu::attachWifi(std::shared_ptr<WifiJoiner> joiner) {
  joiner_ = std::move(joiner);
  joiner_->setSaveOnSight(services_.settings->flag(saveOnSightKey),
                          SessionFolder(services_.locations.sessionFolder));
  std::weak_ptr<StatusMenu> weak = weak_from_this();
  joiner_->onChange = [weak] {
    auto self = weak.lock();
    if (self && self->view_.hasEntries()) self->rebuild();
  };
  joiner_->onEvent = [weak](const WifiEvent& event) {
    auto self = weak.lock();
    if (!self) return;
    if (auto notice = noticeOf(event)) self->services_.platform->notify(*notice);
  };
  joiner_->onVisitSaved = [weak](const SaveResult& result) {
    if (auto self = weak.lock()) self->services_.platform->notify(noticeOf(result));
  };
}

// Asks loginToggleStep what the choice means, given whether autostart is on and whether the
// application is installed: an explanation and no change, or a switch on or off.
void StatusMenu::toggleStartAtLogin() {
  const LoginStep step = loginToggleStep(services_.autostart->enabled(), isInApplications());
  if (step == LoginStep::explainMove) {
    services_.platform->runAlert(moveExplanation(services_.locations.application));
    return;
  }
  try {
    services_.autostart->setEnabled(step == LoginStep::turnOn);
  } catch (const std::exception& error) {
    // Nothing needs undoing here: the check mark is read from autostart itself when the menu is
    // next built.
    services_.platform->runAlert(loginChangeFailed(error.what()));
  }
}

// Shows how a job ended: what is to be revealed comes first, then the alert, whose first button
// (0) may reveal something more. An empty path or a missing alert leaves out its step.
void StatusMenu::present(const JobEnding& ending) {
  DesktopPlatform& platform = *services_.platform;
  if (!ending.reveal.empty()) platform.reveal(ending.reveal);
  if (!ending.alert) return;
  const AlertAnswer answer = platform.runAlert(*ending.alert);
  if (answer.button == 0 && !ending.revealOnFirstButton.empty()) {
    platform.reveal(ending.revealOnFirstButton);
  }
}

void StatusMenu::showSaveResult(const SaveResult& result) { present(endingOf(result)); }

void StatusMenu::showCheckResult(const CheckResult& result) { present(endingOf(result)); }

}  // namespace vellastra
