#pragma once

#include <functional>

#include <QDBusConnection>
#include <QMessageBox>
#include <QSettings>
#include <QUrl>

#include "desktop/desktop_platform.h"
#include "desktop/qt/desktop_notifications.h"

namespace vellastra {

// Alerts, the browser, the file manager and the About box of a Linux desktop,
// through Qt and the freedesktop.org file manager interface on D-Bus.
class QtDesktopPlatform : public DesktopPlatform {
 public:
  // How a location is opened with the desktop's default application.
  using Opener = std::function<void(const QUrl&)>;

  // `bus` is where the file manager is asked; tests give their own bus and opener.
  explicit QtDesktopPlatform(QDBusConnection bus = QDBusConnection::sessionBus(),
                             Opener open = openWithDesktop);

  static void openWithDesktop(const QUrl& location);

  AlertAnswer runAlert(const Alert& alert) override;
  void openUrl(const std::string& url) override;
  void openFile(const std::filesystem::path& file) override;
  // Asks the file manager over D-Bus; without one, opens the folder instead.
  void reveal(const std::vector<std::filesystem::path>& items) override;
  void showAbout(const std::string& credits) override;
  void quit() override;
  void after(double seconds, std::function<void()> then) override;
  void closeAlert() override;
  // Through the desktop's notification service on `bus`.
  void notify(const Notice& notice) override;

 private:
  QDBusConnection bus_;
  Opener open_;
  // Once quitting, no alert holds the quit up.
  bool quitting_ = false;
  // The alert that shows now.
  QMessageBox* shown_ = nullptr;
  DesktopNotifications notifications_;
};

// The per-user settings in Qt's store (~/.config/Vellastra/Vellastra.conf).
class QtSettingsStore : public SettingsStore {
 public:
  QtSettingsStore();
  bool flag(std::string_view key) const override;
  void setFlag(std::string_view key, bool value) override;

 private:
  mutable QSettings settings_;
};

}  // namespace vellastra
