// The tray application in a real GNOME Shell, as Debian ships it, with its
// AppIndicator extension: headless, on private system and session buses,
// with the application on Wayland. What the test reads is what a GNOME user
// sees: the top bar in screenshots, and the menu the extension draws from the
// application's D-Bus menu.

#include <sys/wait.h>

#include <algorithm>
#include <future>
#include <map>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QImage>

#include <gtest/gtest.h>

#include "core/link/loopback_ports_testing.h"
#include "core/wifi/network_manager_mock_testing.h"
#include "desktop/colour_contrast.h"
#include "desktop/dbus_menu_item.h"
#include "desktop/qt/dbus_tray_testing.h"
#include "desktop/qt/tray_testing.h"
#include "sim/quiet_simulator_testing.h"
#include "sim/session_generator.h"

namespace vellastra::testing {
namespace {

const char* const extension = "ubuntu-appindicators@ubuntu.com";
const char* const waylandName = "vellastra-shell";
constexpr int screenWidth = 1280;
constexpr int screenHeight = 800;
// The top bar, at scale 1.
constexpr int barHeight = 32;

void writeText(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

// GNOME Shell on a virtual monitor, and the test's own connection to its
// session bus.
class GnomeShell {
 public:
  // Nothing when a part is missing (`missing` names it) or it did not start.
  static std::unique_ptr<GnomeShell> start(const ScratchHome& home, std::string& missing) {
    for (const char* tool : {"gnome-shell", "dbus-daemon", "gsettings"}) {
      if (!program(tool)) missing += std::string(missing.empty() ? "" : ", ") + tool;
    }
    if (!fs::exists(fs::path("/usr/share/gnome-shell/extensions") / extension)) {
      missing += std::string(missing.empty() ? "" : ", ") + "gnome-shell-extension-appindicator";
    }
    if (!fs::exists("/usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqwayland-generic.so") &&
        !fs::exists("/usr/lib/aarch64-linux-gnu/qt6/plugins/platforms/libqwayland-generic.so")) {
      missing += std::string(missing.empty() ? "" : ", ") + "qt6-wayland";
    }
    if (!missing.empty()) return nullptr;
    std::unique_ptr<GnomeShell> shell(new GnomeShell(home));
    return shell->startAll() ? std::move(shell) : nullptr;
  }

  ~GnomeShell() {
    QDBusConnection::disconnectFromBus("gnome-shell-test");
    if (shell_) {
      shell_->signal(SIGTERM);
      if (!shell_->wait(milliseconds(3000))) shell_->kill();
    }
  }

  // What the application needs to run in this session.
  ChildProcess::Environment environment() const {
    ChildProcess::Environment env = home_.environment();
    env["DBUS_SESSION_BUS_ADDRESS"] = sessionAddress_;
    env["DBUS_SYSTEM_BUS_ADDRESS"] = systemAddress_;
    env["WAYLAND_DISPLAY"] = waylandName;
    env["XDG_SESSION_TYPE"] = "wayland";
    env["XDG_CURRENT_DESKTOP"] = "GNOME";
    env["DISPLAY"] = "";
    env["QT_QPA_PLATFORM"] = "";
    return env;
  }

  QDBusConnection bus() const { return QDBusConnection(QString("gnome-shell-test")); }

  // The whole screen, as the shell draws it.
  QImage screenshot(const fs::path& file) const {
    QDBusMessage call =
        QDBusMessage::createMethodCall("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot",
                                       "org.gnome.Shell.Screenshot", "Screenshot");
    call << false << false << QString::fromStdString(file.string());
    const QDBusMessage reply = bus().call(call, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage) {
      ADD_FAILURE() << "screenshot: " << reply.errorMessage().toStdString();
      return {};
    }
    return QImage(QString::fromStdString(file.string())).convertToFormat(QImage::Format_RGB32);
  }

  // The items the tray's watcher holds.
  QStringList items() const {
    QDBusMessage call =
        QDBusMessage::createMethodCall("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                       "org.freedesktop.DBus.Properties", "Get");
    call << QString("org.kde.StatusNotifierWatcher") << QString("RegisteredStatusNotifierItems");
    const QDBusMessage reply = bus().call(call, QDBus::Block, 2000);
    if (reply.arguments().isEmpty()) return {};
    return qdbus_cast<QStringList>(reply.arguments()[0].value<QDBusVariant>().variant());
  }

  // Pointer and keys through mutter's remote desktop interface, as a person
  // would use them; false when this shell offers none.
  bool startInput() {
    QDBusMessage call = QDBusMessage::createMethodCall(
        "org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
        "org.gnome.Mutter.RemoteDesktop", "CreateSession");
    const QDBusMessage reply = bus().call(call, QDBus::Block, 3000);
    if (reply.arguments().isEmpty()) return false;
    input_ = qdbus_cast<QDBusObjectPath>(reply.arguments()[0]).path();
    return inputCall("Start", {});
  }
  bool key(quint32 keysym) {
    return inputCall("NotifyKeyboardKeysym", {keysym, true}) &&
           inputCall("NotifyKeyboardKeysym", {keysym, false});
  }
  // Moves to the top right corner first, away from the overview's hot
  // corner, then onto the spot; then a left click.
  bool click(int x, int y) {
    return inputCall("NotifyPointerMotionRelative", {double(screenWidth), double(-screenHeight)}) &&
           inputCall("NotifyPointerMotionRelative", {double(x - (screenWidth - 1)), double(y)}) &&
           inputCall("NotifyPointerButton", {0x110, true}) &&
           inputCall("NotifyPointerButton", {0x110, false});
  }

 private:
  explicit GnomeShell(const ScratchHome& home) : home_(home) {}

  bool inputCall(const QString& member, const QList<QVariant>& arguments) {
    if (input_.isEmpty()) return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        "org.gnome.Mutter.RemoteDesktop", input_, "org.gnome.Mutter.RemoteDesktop.Session", member);
    call.setArguments(arguments);
    return bus().call(call, QDBus::Block, 2000).type() == QDBusMessage::ReplyMessage;
  }

  bool startAll() {
    const DisplayStartingAlone alone;
    if (!alone.held()) return false;
    const fs::path folder = home_.path() / "buses";
    fs::create_directories(folder / "services");
    // The session starts two services: the settings, and the shell's
    // notification service, which serves org.freedesktop.Notifications.
    for (const char* service :
         {"ca.desrt.dconf.service", "org.gnome.Shell.Notifications.service"}) {
      fs::copy_file(fs::path("/usr/share/dbus-1/services") / service,
                    folder / "services" / service);
    }
    writeText(folder / "system.conf",
              busConfig("system", "unix:path=" + (folder / "system").string(), ""));
    writeText(folder / "session.conf",
              busConfig("session", "unix:dir=" + folder.string(),
                        "<servicedir>" + (folder / "services").string() + "</servicedir>"));
    ChildProcess::Environment env = home_.environment();
    systemBus_ = startBus(folder / "system.conf", env, systemAddress_);
    sessionBus_ = startBus(folder / "session.conf", env, sessionAddress_);
    if (systemAddress_.empty() || sessionAddress_.empty()) return false;
    env = environment();
    for (const auto& [key, value] :
         {std::pair<std::string, std::string>{"disable-user-extensions", "false"},
          {"enabled-extensions", std::string("['") + extension + "']"}}) {
      if (!run({"gsettings", "set", "org.gnome.shell", key, value}, env)) return false;
    }
    shell_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{program("gnome-shell")->string(), "--headless",
                                 "--virtual-monitor",
                                 std::to_string(screenWidth) + "x" + std::to_string(screenHeight),
                                 "--wayland-display=" + std::string(waylandName), "--no-x11"},
        env, std::nullopt, (home_.path() / "gnome-shell.txt").string());
    QDBusConnection bus =
        QDBusConnection::connectToBus(QString::fromStdString(sessionAddress_), "gnome-shell-test");
    if (!bus.isConnected()) return false;
    // GNOME 43 takes screenshots only for some callers; this is one.
    bus.registerService("org.gnome.Screenshot");
    // The extension's watcher is there once the tray is ready; the shell's
    // screenshots come up about then. The notification service is started
    // as gnome-session would, and serves the desktop's notifications for
    // the shell to show.
    return eventually(
               [&] {
                 return bus.interface()
                            ->isServiceRegistered("org.kde.StatusNotifierWatcher")
                            .value() &&
                        bus.interface()->isServiceRegistered("org.gnome.Shell.Screenshot").value();
               },
               soon) &&
           bus.interface()->startService("org.gnome.Shell.Notifications").isValid() &&
           eventually(
               [&] {
                 return bus.interface()
                     ->isServiceRegistered("org.freedesktop.Notifications")
                     .value();
               },
               soon);
  }

  const ScratchHome& home_;
  std::string systemAddress_, sessionAddress_;
  std::unique_ptr<ChildProcess> systemBus_, sessionBus_, shell_;
  QString input_;
};

Rgb rgbAt(const QImage& image, int x, int y) {
  const QRgb pixel = image.pixel(x, y);
  return {std::uint8_t(qRed(pixel)), std::uint8_t(qGreen(pixel)), std::uint8_t(qBlue(pixel))};
}

// What the tray icon adds to the top bar: the box around the pixels that
// differ from the bar without it, right of the clock.
struct IconOnBar {
  QRect box;
  Rgb bar;
  int readablePixels = 0;  // against the bar, at 4.5:1 or more
  double bestContrast = 1;
};

std::optional<IconOnBar> iconOnBar(const QImage& before, const QImage& now) {
  if (before.size() != now.size() || now.width() < screenWidth) return std::nullopt;
  std::map<std::uint32_t, int> colours;
  QRect box;
  for (int y = 0; y < barHeight; ++y) {
    for (int x = screenWidth * 6 / 10; x < screenWidth; ++x) {
      ++colours[before.pixel(x, y) & 0xffffff];
      if (before.pixel(x, y) != now.pixel(x, y)) box |= QRect(x, y, 1, 1);
    }
  }
  if (box.isEmpty()) return std::nullopt;
  const auto common = std::max_element(colours.begin(), colours.end(),
                                       [](auto& a, auto& b) { return a.second < b.second; });
  IconOnBar found{box,
                  {std::uint8_t(common->first >> 16), std::uint8_t(common->first >> 8),
                   std::uint8_t(common->first)}};
  for (int y = box.top(); y <= box.bottom(); ++y) {
    for (int x = box.left(); x <= box.right(); ++x) {
      const double contrast = contrastRatio(rgbAt(now, x, y), found.bar);
      found.bestContrast = std::max(found.bestContrast, contrast);
      if (contrast >= readableContrast) ++found.readablePixels;
    }
  }
  return found;
}

// The shell out of its overview, and a picture of its top bar without the
// tray icon, to tell what the icon adds to it.
struct QuietShell {
  std::unique_ptr<GnomeShell> shell;
  bool input = false;
  QImage empty;
};

QuietShell quietShell(std::unique_ptr<GnomeShell> shell, const fs::path& pictures) {
  QuietShell quiet;
  quiet.shell = std::move(shell);
  // The shell starts in the overview; Escape closes it when input can be sent.
  quiet.input = quiet.shell->startInput();
  if (quiet.input) {
    std::this_thread::sleep_for(milliseconds(700));
    quiet.shell->key(0xff1b);
  }
  // The bar once it is still (the sharing indicator of the input session
  // comes in a moment later).
  quiet.empty = quiet.shell->screenshot(pictures / "without-the-bolt.png");
  eventually(
      [&] {
        std::this_thread::sleep_for(milliseconds(200));
        QImage now = quiet.shell->screenshot(pictures / "without-the-bolt.png");
        const bool still = now.copy(0, 0, screenWidth, barHeight) ==
                           quiet.empty.copy(0, 0, screenWidth, barHeight);
        quiet.empty = now;
        return still;
      },
      milliseconds(3000));
  return quiet;
}

// The application's item on the shell's watcher: its bus name, once it is there.
QString itemService(GnomeShell& shell) {
  QString service;
  eventually(
      [&] {
        const QStringList items = shell.items();
        // "bus name/path", or as GNOME's watcher has it, "bus name@path".
        if (!items.isEmpty()) service = items.front().section('/', 0, 0).section('@', 0, 0);
        return !service.isEmpty();
      },
      soon);
  return service;
}

// A picture of the screen with the tray's menu open, when input can be sent.
void pictureWithMenuOpen(const QuietShell& quiet, const fs::path& file) {
  if (!quiet.input) return;
  const auto icon = iconOnBar(quiet.empty, quiet.shell->screenshot(file));
  if (icon && quiet.shell->click(icon->box.center().x(), icon->box.center().y())) {
    std::this_thread::sleep_for(milliseconds(400));
    quiet.shell->screenshot(file);
    quiet.shell->key(0xff1b);
  }
}

class GnomeShellTrayTest : public ::testing::Test {
 protected:
  int argc_ = 1;
  char name_[16] = "gnome-shell";
  char* argv_[2] = {name_, nullptr};
  QCoreApplication application_{argc_, argv_};
};

TEST_F(GnomeShellTrayTest, EveryPhaseReadsInTheTopBarAndTheMenu) {
  ScratchHome home("tray-gnome");
  std::string missing;
  auto started = GnomeShell::start(home, missing);
  if (!started) {
    if (!missing.empty()) FAIL() << "needs " << missing << " (scripts/setup installs them)";
    FAIL() << "GNOME Shell did not start: " << readText(home.path() / "gnome-shell.txt");
  }
  const fs::path pictures = fs::path(VELLASTRA_SCREENSHOTS) / "gnome";
  fs::remove_all(pictures);
  fs::create_directories(pictures);
  QuietShell quiet = quietShell(std::move(started), pictures);
  const std::unique_ptr<GnomeShell>& shell = quiet.shell;
  const QImage& empty = quiet.empty;

  // The logger is not there yet: the app waits for it. The ports it will come
  // on are held meanwhile.
  const std::uint16_t tcpPort = freeLoopbackPort(SOCK_STREAM),
                      udpPort = freeLoopbackPort(SOCK_DGRAM);
  auto notYet = std::make_unique<sim::HeldPorts>(tcpPort, udpPort);
  ASSERT_TRUE(notYet->held());
  const std::uint16_t port = freeLoopbackPort();
  auto app = startTrayApp(home, tcpPort, udpPort, port, shell->environment());
  const auto log = [&] { return readText(home.logFile()); };
  const QString service = itemService(*shell);
  ASSERT_FALSE(service.isEmpty()) << readText(home.path() / "stderr.txt");
  // A tray that is there gets no alert about a missing one; the welcome shows.
  EXPECT_EQ(log().find("no system tray"), std::string::npos) << log();

  struct Phase {
    std::string name;
    std::string headline;  // as the menu shows it
  };
  const auto look = [&](const Phase& phase) {
    SCOPED_TRACE(phase.name);
    std::vector<DBusMenuItem> items;
    ASSERT_TRUE(eventually(
        [&] {
          items = menuOf(shell->bus(), service);
          return !items.empty() && dbusMenuText(items).starts_with(phase.headline);
        },
        soon))
        << dbusMenuText(items) << log();
    writeText(pictures / (phase.name + "-menu.txt"), dbusMenuText(items));
    // The extension draws the icon a moment after it hears of it.
    std::optional<IconOnBar> icon;
    QImage shot;
    eventually(
        [&] {
          shot = shell->screenshot(pictures / (phase.name + ".png"));
          icon = iconOnBar(empty, shot);
          return icon && icon->readablePixels >= 20;
        },
        milliseconds(3000));
    ASSERT_TRUE(icon) << "no tray icon in the top bar: a picture of " << shot.width() << "x"
                      << shot.height() << " against one of " << empty.width() << "x"
                      << empty.height() << "; the shell said:\n"
                      << readText(home.path() / "gnome-shell.txt") << "\nthe app said:\n"
                      << readText(home.logFile());
    EXPECT_GE(icon->readablePixels, 20)
        << "best contrast " << icon->bestContrast << " against the bar " << int(icon->bar.r) << ","
        << int(icon->bar.g) << "," << int(icon->bar.b);
    shot.copy(icon->box.adjusted(-8, 0, 8, 0))
        .save(QString::fromStdString((pictures / (phase.name + "-icon.png")).string()));
    return;
  };

  look({"waiting", "Waiting for a MyChron\n"});
  const std::string waiting = readText(pictures / "waiting-menu.txt");
  EXPECT_NE(waiting.find("How to Install Vellastra…\n"), std::string::npos) << waiting;
  EXPECT_TRUE(waiting.ends_with("---\nQuit Vellastra\n")) << waiting;

  sim::SimOptions slow;
  slow.tcpPort = tcpPort;
  slow.udpPort = udpPort;
  slow.rateLimit = 96 * 1024;  // a session of 1.5 MB takes about 16 s
  notYet.reset();
  auto logger = sim::startQuietSimulator(sim::generateSessions(1, 43, {1536 * 1024}), slow);
  look({"found", "MyChron found at 127.0.0.1\n"});
  pictureWithMenuOpen(quiet, pictures / "found-menu-open.png");

  auto download =
      std::async(std::launch::async, [port] { return pageGet(port, "/sessions/a_0001.xrz", 30); });
  // The session's name keeps its underscore, and the badge its per cent.
  look({"downloading", "Downloading a_0001.xrz: "});
  // The icon sits left of the system menu; a click on it opens the menu.
  pictureWithMenuOpen(quiet, pictures / "downloading-menu-open.png");

  // Stopped from the menu: back to found, without a look of "waiting" between.
  auto stop = idOf(menuOf(shell->bus(), service), "Stop Download");
  ASSERT_TRUE(stop);
  click(shell->bus(), service, *stop);
  EXPECT_FALSE(download.get().starts_with("HTTP/1.1 200 "));
  look({"stopped", "MyChron found at 127.0.0.1\n"});
  const std::string text = log();
  const auto downloading = text.find("[app] state: downloading");
  ASSERT_NE(downloading, std::string::npos) << text;
  EXPECT_EQ(text.find("[app] state: waiting", downloading), std::string::npos) << text;

  auto quit = idOf(menuOf(shell->bus(), service), "Quit Vellastra");
  ASSERT_TRUE(quit);
  click(shell->bus(), service, *quit);
  auto status = app->wait(soon);
  ASSERT_TRUE(status) << log();
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
}

// The menu that the shell reads over GetLayout speaks the user's language.
TEST_F(GnomeShellTrayTest, TheMenuSpeaksItalianWithLanguageIt) {
  ScratchHome home("tray-gnome-it");
  std::string missing;
  auto shell = GnomeShell::start(home, missing);
  if (!shell) {
    if (!missing.empty()) GTEST_SKIP() << "needs " << missing << " (scripts/setup installs them)";
    FAIL() << "GNOME Shell did not start: " << readText(home.path() / "gnome-shell.txt");
  }
  const std::uint16_t tcpPort = freeLoopbackPort(SOCK_STREAM),
                      udpPort = freeLoopbackPort(SOCK_DGRAM);
  sim::HeldPorts notYet(tcpPort, udpPort);
  ASSERT_TRUE(notYet.held());
  ChildProcess::Environment environment = shell->environment();
  environment["LANGUAGE"] = "it";
  auto app = startTrayApp(home, tcpPort, udpPort, freeLoopbackPort(), environment);
  const QString service = itemService(*shell);
  ASSERT_FALSE(service.isEmpty()) << readText(home.path() / "stderr.txt");
  std::vector<DBusMenuItem> items;
  ASSERT_TRUE(eventually(
      [&] {
        items = menuOf(shell->bus(), service);
        return dbusMenuText(items).starts_with("In attesa di un MyChron\n");
      },
      soon))
      << dbusMenuText(items);
  for (const char* label : {"Verifica la connessione…", "Avvia all'accesso",
                            "Informazioni su Vellastra", "Esci da Vellastra"}) {
    EXPECT_TRUE(idOf(items, label)) << label << " in\n" << dbusMenuText(items);
  }
  auto quit = idOf(items, "Esci da Vellastra");
  ASSERT_TRUE(quit);
  click(shell->bus(), service, *quit);
  EXPECT_TRUE(app->wait(soon));
}

// At the track: the logger's network in range (NetworkManager as the mock,
// on a system bus of the test's own), joined from the menu, left from it,
// and the way back told in one of the shell's own notifications.
TEST_F(GnomeShellTrayTest, JoinsAndLeavesTheLoggersWifiFromTheMenuAndTellsOfIt) {
  if (!dbusmockAvailable()) {
    FAIL() << "needs python3-dbusmock (scripts/setup installs it)";
  }
  ScratchHome home("tray-gnome-wifi");
  std::string missing;
  auto started = GnomeShell::start(home, missing);
  if (!started) {
    if (!missing.empty()) FAIL() << "needs " << missing << " (scripts/setup installs them)";
    FAIL() << "GNOME Shell did not start: " << readText(home.path() / "gnome-shell.txt");
  }
  const fs::path pictures = fs::path(VELLASTRA_SCREENSHOTS) / "gnome-wifi";
  fs::remove_all(pictures);
  fs::create_directories(pictures);
  const QuietShell quiet = quietShell(std::move(started), pictures);
  GnomeShell& shell = *quiet.shell;

  NetworkManagerMock wifi;
  const std::string device = wifi.addWifiDevice();
  const std::string homeNetwork = wifi.addHomeNetwork(device);
  wifi.addAccessPoint(device, "mychron5", "AiM-MYC5-4711", 70, securedWithPassword);
  wifi.addAccessPoint(device, "paddock", "Paddock Guest", 90);
  sim::SimOptions options;
  options.tcpPort = freeLoopbackPort(SOCK_STREAM);
  options.udpPort = freeLoopbackPort(SOCK_DGRAM);
  auto away = std::make_unique<sim::HeldPorts>(options.tcpPort, options.udpPort);
  ASSERT_TRUE(away->held());
  ChildProcess::Environment environment = shell.environment();
  environment["DBUS_SYSTEM_BUS_ADDRESS"] = wifi.address();
  auto app = startTrayApp(home, options.tcpPort, options.udpPort, freeLoopbackPort(), environment);
  const auto log = [&] { return readText(home.logFile()); };
  const QString service = itemService(shell);
  ASSERT_FALSE(service.isEmpty()) << readText(home.path() / "stderr.txt");
  const auto waitForItem = [&](const std::string& label) {
    std::vector<DBusMenuItem> items;
    eventually(
        [&] {
          items = menuOf(shell.bus(), service);
          return idOf(items, label).has_value();
        },
        soon);
    return idOf(items, label);
  };

  // No logger found, its network in range: the menu offers to join it.
  const auto join = waitForItem("Join AiM-MYC5-4711");
  ASSERT_TRUE(join) << dbusMenuText(menuOf(shell.bus(), service)) << log();
  writeText(pictures / "join-menu.txt", dbusMenuText(menuOf(shell.bus(), service)));
  pictureWithMenuOpen(quiet, pictures / "join-menu-open.png");
  click(shell.bus(), service, *join);
  ASSERT_TRUE(eventually(
      [&] {
        const std::string active = wifi.activeProfileOf(device);
        return !active.empty() && active != homeNetwork;
      },
      soon))
      << log();
  // On the logger's network the logger answers.
  away.reset();
  auto logger = sim::startQuietSimulator(sim::generateSessions(2, 43, {20000, 30000}), options);

  const auto leave = waitForItem("Leave AiM-MYC5-4711 (Back to Home Wi-Fi)");
  ASSERT_TRUE(leave) << dbusMenuText(menuOf(shell.bus(), service)) << log();
  writeText(pictures / "leave-menu.txt", dbusMenuText(menuOf(shell.bus(), service)));
  pictureWithMenuOpen(quiet, pictures / "leave-menu-open.png");
  // The welcome closes, so that the notification shows as a person sees it.
  if (quiet.input) shell.key(0xff1b);
  click(shell.bus(), service, *leave);
  ASSERT_TRUE(eventually([&] { return wifi.activeProfileOf(device) == homeNetwork; }, soon))
      << log();
  // The shell took the notification: it gave it a number.
  ASSERT_TRUE(
      eventually([&] { return log().find(": Back on Home Wi-Fi\n") != std::string::npos; }, soon))
      << log();
  std::this_thread::sleep_for(milliseconds(800));
  shell.screenshot(pictures / "back-notification.png");

  auto quit = idOf(menuOf(shell.bus(), service), "Quit Vellastra");
  ASSERT_TRUE(quit);
  click(shell.bus(), service, *quit);
  ASSERT_TRUE(app->wait(soon)) << log();
}

}  // namespace
}  // namespace vellastra::testing
