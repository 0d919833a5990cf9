/*
 * Reveals items through a QtDesktopPlatform on a private session bus, with an opener that only
 * records what it is asked to open. One test puts a fake file manager on that bus and checks the
 * list it receives; the other leaves the name unowned, or the bus unreachable, and expects the
 * folder to be opened instead. Results arrive while spinUntil runs Qt's events, so the checks come
 * after a wait.
 */
#include "desktop/qt/qt_desktop_platform.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include "desktop/qt/qt_testing.h"
#include "e2e/child_process_testing.h"
#include "e2e/e2e_testing.h"

namespace vellastra::testing {
namespace {

namespace fs = std::filesystem;

// The file manager's D-Bus interface, as far as revealing goes.
class FakeFileManager : public QDBusVirtualObject {
 public:
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    // Returning false leaves every other call to Qt as not handled here.
    if (message.interface() != "org.freedesktop.FileManager1" || message.member() != "ShowItems") {
      return false;
    }
    shown = message.arguments().value(0).toStringList();
    connection.send(message.createReply());
    return true;
  }
  QStringList shown;
};

class RevealTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed assertion here skips the test's body, but TearDown still runs.
    ASSERT_EQ(::access("/usr/bin/dbus-daemon", X_OK), 0)
        << "needs dbus-daemon (scripts/setup installs it)";
    // With --nofork the daemon stays the child process itself, and --print-address=1 writes its
    // address to standard output, where the next step reads it.
    bus_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        "/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"});
    address_ =
        QString::fromStdString(bus_->readLine(std::chrono::milliseconds(10000)).value_or(""));
    ASSERT_FALSE(address_.isEmpty());
    fs::create_directories(folder_.path() / "MyChron");
  }

  void TearDown() override {
    // Qt keeps connections by name for the whole process: left open, "agent" would give the next
    // test the old connection to the previous daemon.
    QDBusConnection::disconnectFromBus("file-manager");
    QDBusConnection::disconnectFromBus("agent");
  }

  QtDesktopPlatform platform(QDBusConnection bus) {
    return QtDesktopPlatform(std::move(bus),
                             [this](const QUrl& location) { opened_.push_back(location); });
  }

  // QCoreApplication keeps references to these, so they are declared before it and outlive it.
  int argc_ = 1;
  char name_[16] = "reveal";
  char* argv_[2] = {name_, nullptr};
  QCoreApplication application_{argc_, argv_};
  std::unique_ptr<ChildProcess> bus_;
  QString address_;
  ScratchFolder folder_{"reveal"};
  std::vector<QUrl> opened_;
};

TEST_F(RevealTest, TheFileManagerShowsTheItemsSelected) {
  QDBusConnection fileManager = QDBusConnection::connectToBus(address_, "file-manager");
  FakeFileManager fake;
  ASSERT_TRUE(fileManager.registerService("org.freedesktop.FileManager1"));
  ASSERT_TRUE(fileManager.registerVirtualObject("/org/freedesktop/FileManager1", &fake));
  auto agent = platform(QDBusConnection::connectToBus(address_, "agent"));

  const fs::path folder = folder_.path() / "MyChron";
  agent.reveal({folder / "a_0001.xrz", folder / "a 0002.xrz"});
  ASSERT_TRUE(spinUntil([&] { return !fake.shown.isEmpty(); }));
  // Comparing lists fixes the order too: a_0001 comes before a 0002.
  EXPECT_EQ(
      fake.shown,
      (QStringList{
          QUrl::fromLocalFile(QString::fromStdString((folder / "a_0001.xrz").string())).toString(),
          QUrl::fromLocalFile(QString::fromStdString((folder / "a 0002.xrz").string()))
              .toString()}));
  // The condition never holds, so events run for the full 50 ms, in which a mistaken fallback
  // could still open the folder.
  spinUntil([] { return false; }, 50);
  EXPECT_TRUE(opened_.empty());
}

TEST_F(RevealTest, WithoutAFileManagerTheFolderOpens) {
  const fs::path folder = folder_.path() / "MyChron";
  struct Case {
    const char* what;
    QDBusConnection bus;
    fs::path item;
  };
  // A file leads to its parent, so a_0001.xrz gives MyChron, while MyChron itself gives MyChron
  // and not the folder above.
  const Case cases[] = {
      // Nobody owns the file manager's name on this bus.
      {"a file, no file manager", QDBusConnection::connectToBus(address_, "agent"),
       folder / "a_0001.xrz"},
      {"the folder itself", QDBusConnection::connectToBus(address_, "agent"), folder},
      {"no bus at all", QDBusConnection::connectToBus(QString("disabled:"), "nobus"),
       folder / "a_0001.xrz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this, the previous case's URL would end the wait at once.
    opened_.clear();
    auto agent = platform(c.bus);
    agent.reveal({c.item});
    ASSERT_TRUE(spinUntil([&] { return !opened_.empty(); }));
    EXPECT_EQ(opened_,
              std::vector<QUrl>{QUrl::fromLocalFile(QString::fromStdString(folder.string()))});
  }
  QDBusConnection::disconnectFromBus("nobus");
}

}  // namespace
}  // namespace vellastra::testing
