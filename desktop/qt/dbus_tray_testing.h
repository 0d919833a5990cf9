#pragma once

// For the tests of the tray on D-Bus: a session bus of the test's own, a
// tray's watcher on it, and the tray application registered with that
// watcher. Qt's events run on the test's thread (spinUntil): the watcher
// hears of the application only while they do.

#include <csignal>
#include <fstream>
#include <memory>
#include <string>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QStringList>

#include "core/link/loopback_ports_testing.h"
#include "desktop/qt/qt_testing.h"
#include "desktop/qt/tray_testing.h"
#include "sim/simulator.h"

namespace vellastra::testing {

// A session bus listening on a socket in `folder`: stopped and started
// again, it has the same address, as a session's bus that restarts would.
class PrivateSessionBus {
 public:
  explicit PrivateSessionBus(const fs::path& folder)
      : config_(folder / "bus.conf"), socket_(folder / "bus") {
    std::ofstream(config_) << busConfig("session", "unix:path=" + socket_.string(), "");
  }
  ~PrivateSessionBus() { stop(); }

  // False when no bus listens.
  bool start() {
    std::string address;
    daemon_ = startBus(config_, {}, address);
    return !address.empty();
  }
  // Asked to end, the bus closes every connection to it.
  void stop() {
    if (!daemon_) return;
    daemon_->signal(SIGTERM);
    daemon_->wait(milliseconds(5000));
    daemon_.reset();
  }
  std::string address() const { return "unix:path=" + socket_.string(); }

 private:
  fs::path config_;
  fs::path socket_;
  std::unique_ptr<ChildProcess> daemon_;
};

// A tray's watcher (org.kde.StatusNotifierWatcher) on its own connection to
// the bus: it takes every item that registers, and keeps the connection
// each came from.
class FakeWatcher : public QDBusVirtualObject {
 public:
  // `name`: the connection's, unique in the test.
  FakeWatcher(const std::string& address, QString name) : name_(std::move(name)) {
    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(address), name_);
    serving_ = bus.isConnected() && bus.registerVirtualObject("/StatusNotifierWatcher", this) &&
               bus.registerService("org.kde.StatusNotifierWatcher");
  }
  ~FakeWatcher() override { QDBusConnection::disconnectFromBus(name_); }
  FakeWatcher(const FakeWatcher&) = delete;
  FakeWatcher& operator=(const FakeWatcher&) = delete;

  bool serving() const { return serving_; }
  QDBusConnection connection() const { return QDBusConnection(name_); }
  // The connections of the items registered so far, oldest first.
  const QStringList& items() const { return items_; }

  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& bus) override {
    if (message.member() != "RegisterStatusNotifierItem" || message.signature() != "s") {
      return false;
    }
    items_.push_back(message.service());
    bus.send(message.createReply());
    return true;
  }

 private:
  QString name_;
  bool serving_ = false;
  QStringList items_;
};

// The tray application on that bus, against `logger`, on a display of no
// screen: a tray that draws its icons itself has no need of one.
inline std::unique_ptr<ChildProcess> startDBusTrayApp(const ScratchHome& home,
                                                      const sim::Simulator& logger,
                                                      const std::string& busAddress) {
  return startTrayApp(home, logger, freeLoopbackPort(),
                      {{"DBUS_SESSION_BUS_ADDRESS", busAddress},
                       {"QT_QPA_PLATFORM", "offscreen"},
                       {"DISPLAY", ""},
                       {"WAYLAND_DISPLAY", ""}});
}

}  // namespace vellastra::testing
