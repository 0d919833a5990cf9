#pragma once

// For the tests of the tray on D-Bus: a session bus of the test's own, a
// tray's watcher on it, and the tray application registered with that
// watcher. Qt's events run on the test's thread (spinUntil): the watcher
// hears of the application only while they do.

#include <csignal>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QStringList>

#include "core/link/loopback_ports_testing.h"
#include "desktop/dbus_menu_item.h"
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

// The menu as the application on `service` sends it to a tray, read back the
// way a tray's host reads it.
inline std::vector<DBusMenuItem> menuOf(const QDBusConnection& bus, const QString& service) {
  QDBusMessage call =
      QDBusMessage::createMethodCall(service, "/MenuBar", "com.canonical.dbusmenu", "GetLayout");
  call << 0 << -1 << QStringList();
  const QDBusMessage reply = bus.call(call, QDBus::Block, 3000);
  std::vector<DBusMenuItem> items;
  if (reply.arguments().size() != 2) return items;
  const QDBusArgument layout = reply.arguments()[1].value<QDBusArgument>();
  int id = 0;
  QVariantMap root;
  layout.beginStructure();
  layout >> id >> root;
  layout.beginArray();
  while (!layout.atEnd()) {
    QDBusVariant child;
    layout >> child;
    const QDBusArgument fields = child.variant().value<QDBusArgument>();
    QVariantMap properties;
    fields.beginStructure();
    fields >> id >> properties;
    fields.endStructure();
    DBusMenuItem item;
    item.id = id;
    item.separator = properties.value("type").toString() == "separator";
    item.label = properties.value("label").toString().toStdString();
    item.enabled = properties.value("enabled", true).toBool();
    if (properties.value("toggle-type").toString() == "checkmark") {
      item.checked = properties.value("toggle-state").toInt() == 1;
    }
    // No host hands the keys of a shortcut on to the item: none is shown.
    if (properties.contains("shortcut")) item.label += "    (a shortcut)";
    items.push_back(item);
  }
  layout.endArray();
  layout.endStructure();
  return items;
}

// A click on the item `id`, as a host sends it.
inline void click(const QDBusConnection& bus, const QString& service, int id) {
  QDBusMessage call =
      QDBusMessage::createMethodCall(service, "/MenuBar", "com.canonical.dbusmenu", "Event");
  call << id << QString("clicked") << QVariant::fromValue(QDBusVariant(QString())) << uint(0);
  bus.call(call, QDBus::Block, 3000);
}

inline std::optional<int> idOf(const std::vector<DBusMenuItem>& items, const std::string& label) {
  for (const DBusMenuItem& item : items) {
    if (item.label == label) return item.id;
  }
  return std::nullopt;
}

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
