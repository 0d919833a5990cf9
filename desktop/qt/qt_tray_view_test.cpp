// The tray application's view as a desktop's session bus sees it: the real
// application on a bus of the test's own.

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusVariant>

#include <gtest/gtest.h>

#include "desktop/qt/dbus_tray_testing.h"
#include "sim/quiet_simulator_testing.h"
#include "sim/session_generator.h"

namespace vellastra::testing {
namespace {

class QtTrayViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(program("dbus-daemon")) << "needs dbus-daemon (scripts/setup installs it)";
  }

  int argc_ = 1;
  char name_[16] = "tray-view";
  char* argv_[2] = {name_, nullptr};
  QCoreApplication application_{argc_, argv_};
};

// The icon's Id, as the tray reads it from the item on `service`.
QString itemId(const QDBusConnection& bus, const QString& service) {
  QDBusMessage get = QDBusMessage::createMethodCall(service, "/StatusNotifierItem",
                                                    "org.freedesktop.DBus.Properties", "Get");
  get << QString("org.kde.StatusNotifierItem") << QString("Id");
  const QDBusMessage reply = bus.call(get, QDBus::Block, int(soon.count()));
  return reply.arguments().value(0).value<QDBusVariant>().variant().toString();
}

// A session bus that goes away takes the icon with it; once it is back, the
// application connects again and registers the icon with the tray anew.
TEST_F(QtTrayViewTest, ABusThatComesBackGetsTheIconAgain) {
  ScratchHome home("tray-bus-back");
  PrivateSessionBus bus(home.path());
  ASSERT_TRUE(bus.start());
  auto logger = sim::startQuietSimulator(sim::generateSessions(1, 31));
  std::unique_ptr<ChildProcess> app;
  {
    FakeWatcher tray(bus.address(), "tray-before");
    ASSERT_TRUE(tray.serving());
    app = startDBusTrayApp(home, *logger, bus.address());
    ASSERT_TRUE(spinUntil([&] { return !tray.items().isEmpty(); }, int(soon.count())))
        << readText(home.path() / "stderr.txt");
    EXPECT_EQ(itemId(tray.connection(), tray.items().front()), "vellastra");
  }
  bus.stop();
  const auto log = [&] { return readText(home.logFile()); };
  ASSERT_TRUE(eventually(
      [&] { return log().find("the connection to the session bus was lost") != std::string::npos; },
      soon))
      << log();

  ASSERT_TRUE(bus.start());
  FakeWatcher tray(bus.address(), "tray-after");
  ASSERT_TRUE(tray.serving());
  ASSERT_TRUE(spinUntil([&] { return !tray.items().isEmpty(); }, int(soon.count()))) << log();
  EXPECT_EQ(itemId(tray.connection(), tray.items().front()), "vellastra");
  EXPECT_NE(log().find("connected to the session bus again"), std::string::npos) << log();
  EXPECT_TRUE(app->running());
}

}  // namespace
}  // namespace vellastra::testing
