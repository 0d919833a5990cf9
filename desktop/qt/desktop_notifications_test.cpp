/*
 * Runs DesktopNotifications against a mocked notification daemon on a private session bus, then
 * reads back from the mock what it received. Three notices go out in turn, and the second and
 * third build on the id the daemon gave the first. Sending and answering are asynchronous, so
 * spinUntil keeps Qt's events running between the steps until the id, the recorded call or the
 * signal has arrived. At the end the mock is made to emit ActionInvoked, which drives the path
 * back to the reveal callback.
 */
#include "desktop/qt/desktop_notifications.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>

#include <gtest/gtest.h>

#include "core/wifi/network_manager_mock_testing.h"
#include "desktop/qt/dbus_tray_testing.h"
#include "desktop/qt/qt_testing.h"

namespace vellastra::testing {
namespace {

// The Notify calls the mock's notification daemon heard, each as its
// arguments.
std::vector<QList<QVariant>> notifyCalls(const QDBusConnection& bus) {
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.Notifications",
                                                     "/org/freedesktop/Notifications",
                                                     "org.freedesktop.DBus.Mock", "GetMethodCalls");
  call << QString("Notify");
  const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
  std::vector<QList<QVariant>> calls;
  // A reply without arguments counts as no calls yet, so a spinUntil that polls this function
  // simply asks again.
  if (reply.arguments().isEmpty()) return calls;
  const QDBusArgument list = reply.arguments()[0].value<QDBusArgument>();
  // The reply is an array of structures, each a 64-bit time and an array of variants. The reads
  // must follow that nesting exactly; the time is read only to get past it.
  list.beginArray();
  while (!list.atEnd()) {
    qulonglong time = 0;
    QList<QVariant> arguments;
    list.beginStructure();
    list >> time;
    list.beginArray();
    while (!list.atEnd()) {
      QDBusVariant argument;
      list >> argument;
      // Unwrapped here, so that callers can use toString() or toUInt() on an argument directly.
      arguments << argument.variant();
    }
    list.endArray();
    list.endStructure();
    calls.push_back(arguments);
  }
  list.endArray();
  return calls;
}

class DesktopNotificationsTest : public ::testing::Test {
 protected:
  // QCoreApplication keeps references to argc and argv, so these members are declared before it
  // and outlive it.
  int argc_ = 1;
  char name_[16] = "notifications";
  char* argv_[2] = {name_, nullptr};
  QCoreApplication application_{argc_, argv_};
};

TEST_F(DesktopNotificationsTest, EachReplacesTheLastAndItsActionShowsTheFiles) {
  if (!dbusmockAvailable()) {
    FAIL() << "needs python3-dbusmock and dbus-daemon (scripts/setup installs them)";
  }
  ScratchHome home("notifications");
  PrivateSessionBus bus(home.path());
  ASSERT_TRUE(bus.start());
  // With exec, python takes the shell's place, so the child process is the daemon itself.
  ChildProcess daemon(
      {"/bin/sh", "-c",
       "exec /usr/bin/python3 -m dbusmock --template notification_daemon >/dev/null"},
      {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}, std::nullopt, "/dev/null");
  QDBusConnection connection =
      QDBusConnection::connectToBus(QString::fromStdString(bus.address()), "notifications-test");
  // The daemon takes its name on the bus some time after the process starts; a notice sent earlier
  // could find no service.
  ASSERT_TRUE(spinUntil([&] {
    return connection.interface()->isServiceRegistered("org.freedesktop.Notifications").value();
  }));

  std::vector<std::vector<std::filesystem::path>> revealed;
  DesktopNotifications notifications(connection,
                                     [&](const auto& items) { revealed.push_back(items); });
  notifications.notify({"Saved 3 new sessions to Downloads > MyChron", "", {"/s/a_0001.xrz"}});
  // The second notice can only name its predecessor once this answer is in; until then it would
  // send 0 and replace nothing.
  ASSERT_TRUE(spinUntil([&] { return notifications.lastId() != 0; }));
  const std::uint32_t first = notifications.lastId();
  // Outside text in the body stays text, even where the service reads markup.
  notifications.notify({"Could not join AiM-MYC5-<b>", "the <b>password</b> was wrong", {}});
  ASSERT_TRUE(spinUntil([&] { return notifyCalls(connection).size() == 2; }));

  // Indexes follow the order in which notify() streams its arguments: 1 is the id to replace, 3
  // the summary, 4 the body, 5 the actions.
  const auto calls = notifyCalls(connection);
  EXPECT_EQ(calls[0][0].toString(), "Vellastra");
  EXPECT_EQ(calls[0][1].toUInt(), 0u);
  EXPECT_EQ(calls[0][3].toString(), "Saved 3 new sessions to Downloads > MyChron");
  EXPECT_EQ(calls[0][5].toStringList(), (QStringList{"show", "Show in Files"}));
  EXPECT_EQ(calls[1][1].toUInt(), first);  // replaces its predecessor
  EXPECT_EQ(calls[1][4].toString(), "the &lt;b&gt;password&lt;/b&gt; was wrong");
  EXPECT_TRUE(calls[1][5].toStringList().isEmpty());

  // The action of the notice that shows: only the last one's files.
  notifications.notify({"Saved 1 new session to Downloads > MyChron", "", {"/s/a_0002.xrz"}});
  ASSERT_TRUE(spinUntil([&] { return notifyCalls(connection).size() == 3; }));
  // The foreign id goes first: if first is 1, the ids are 8 and 1, and 8 must be dropped. Were it
  // accepted, revealed would hold two entries.
  for (const std::uint32_t id : {first + 7, first}) {
    QDBusMessage signal = QDBusMessage::createMethodCall("org.freedesktop.Notifications",
                                                         "/org/freedesktop/Notifications",
                                                         "org.freedesktop.DBus.Mock", "EmitSignal");
    // "us" declares an unsigned integer and a string, the types the actionInvoked slot takes.
    signal << QString("org.freedesktop.Notifications") << QString("ActionInvoked") << QString("us")
           << QVariant::fromValue(
                  QList<QVariant>{QVariant::fromValue(QDBusVariant(id)),
                                  QVariant::fromValue(QDBusVariant(QString("show")))});
    connection.call(signal, QDBus::Block, 5000);
  }
  // The result is not checked here, since the size assertion below also fails when nothing was
  // revealed.
  spinUntil([&] { return !revealed.empty(); }, 1000);
  ASSERT_EQ(revealed.size(), 1u);
  EXPECT_EQ(revealed[0], (std::vector<std::filesystem::path>{"/s/a_0002.xrz"}));
  // Qt holds a named connection until it is disconnected by name, even after the local handle is
  // gone.
  QDBusConnection::disconnectFromBus("notifications-test");
}

}  // namespace
}  // namespace vellastra::testing
