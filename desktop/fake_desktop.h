#pragma once

// Test aid: the desktop as the status menu and the delegate see it, recorded
// so that tests can look at what was shown and answer the alerts.

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "desktop/desktop_platform.h"
#include "desktop/tray_view.h"

namespace vellastra::testing {

class FakePlatform : public DesktopPlatform {
 public:
  // Alerts take the queued answers in turn; without one an alert is
  // dismissed: its dismiss button, the check box left as it started.
  AlertAnswer runAlert(const Alert& alert) override {
    alerts.push_back(alert);
    if (whileShown) whileShown(alert);
    if (!answers.empty()) {
      AlertAnswer answer = answers.front();
      answers.pop_front();
      return answer;
    }
    return {dismissedButton(alert), alert.checkBox.has_value()};
  }
  void openUrl(const std::string& url) override { opened.push_back(url); }
  void openFile(const std::filesystem::path& file) override { opened.push_back(file.string()); }
  void reveal(const std::vector<std::filesystem::path>& items) override {
    revealed.push_back(items);
  }
  void showAbout(const std::string& credits) override { about.push_back(credits); }
  void quit() override { ++quits; }
  void after(double seconds, std::function<void()> then) override {
    timers.push_back({seconds, std::move(then)});
  }
  void closeAlert() override { ++closes; }
  void notify(const Notice& notice) override { notices.push_back(notice); }

  // Runs the timers that are due, as the event loop would once the time has
  // passed.
  void runTimers() {
    auto due = std::move(timers);
    timers.clear();
    for (auto& [seconds, then] : due) then();
  }

  std::vector<std::string> messages() const {
    std::vector<std::string> result;
    for (const Alert& alert : alerts) result.push_back(alert.message);
    return result;
  }

  std::vector<Alert> alerts;
  std::deque<AlertAnswer> answers;
  std::vector<std::string> opened;
  std::vector<std::vector<std::filesystem::path>> revealed;
  std::vector<Notice> notices;
  std::vector<std::string> about;
  int quits = 0;
  int closes = 0;
  std::vector<std::pair<double, std::function<void()>>> timers;
  // Runs while an alert shows, as the user or the desktop might act then.
  std::function<void(const Alert&)> whileShown;
};

class FakeSettingsStore : public SettingsStore {
 public:
  bool flag(std::string_view key) const override {
    auto found = values.find(std::string(key));
    return found != values.end() && found->second;
  }
  void setFlag(std::string_view key, bool value) override { values[std::string(key)] = value; }

  std::map<std::string, bool> values;
};

class FakeTray : public TrayView {
 public:
  void showLook(const TrayLook& shown) override { look = shown; }
  bool hasEntries() const override { return !entries.empty(); }
  bool inTray() const override { return tray; }
  void showEntries(const std::vector<MenuEntry>& shown) override {
    entries = shown;
    ++rebuilds;
  }

  // What the desktop does when the user opens the menu and picks an item.
  void open() { onOpen(); }
  void choose(MenuAction action) { onAction(action); }
  // A tray starts and shows the icon.
  void appear() {
    tray = true;
    onTrayShown();
  }

  TrayLook look;
  bool tray = true;
  std::vector<MenuEntry> entries;
  int rebuilds = 0;
};

}  // namespace vellastra::testing
