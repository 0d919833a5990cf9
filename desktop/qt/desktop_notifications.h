#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <QDBusConnection>
#include <QDBusError>
#include <QObject>
#include <QString>

#include "desktop/desktop_platform.h"

namespace vellastra {

// Notifications through org.freedesktop.Notifications on the session bus,
// as GNOME, KDE and Xfce serve it. Each replaces the one before, and the
// files of a notice are shown in the file manager when its action is chosen.
// Main thread only.
class DesktopNotifications : public QObject {
  Q_OBJECT

 public:
  using Reveal = std::function<void(const std::vector<std::filesystem::path>&)>;
  DesktopNotifications(QDBusConnection bus, Reveal reveal);

  void notify(const Notice& notice);
  // The id the service gave the last notice; 0 before its answer.
  std::uint32_t lastId() const { return lastId_; }

 private Q_SLOTS:
  void actionInvoked(uint id, const QString& action);
  void notified(uint id);
  void notifyFailed(const QDBusError& error);

 private:
  QDBusConnection bus_;
  Reveal reveal_;
  std::uint32_t lastId_ = 0;
  std::vector<std::filesystem::path> lastReveal_;
  std::string lastSummary_;
};

}  // namespace vellastra
