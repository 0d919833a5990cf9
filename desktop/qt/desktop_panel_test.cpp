// The tray application in the panels of the desktops people run, as Debian
// ships them: Xfce's, LXQt's, MATE's and KDE Plasma's, each on a virtual
// display with a session bus of its own (dbus-run-session), light and dark.
// What the test reads is what a user of that desktop sees: the panel in
// screenshots, menus opened with the mouse, keys pressed in them. The
// desktops differ only in the table's data: what to install, what starts the
// panel, how its theme turns dark, where the item shows.

#include <sys/wait.h>

#include <algorithm>
#include <future>
#include <map>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QImage>

#include <gtest/gtest.h>

#include "core/link/loopback_ports_testing.h"
#include "desktop/colour_contrast.h"
#include "desktop/dbus_menu_item.h"
#include "desktop/qt/dbus_tray_testing.h"
#include "desktop/qt/qt_testing.h"
#include "desktop/qt/tray_testing.h"
#include "sim/quiet_simulator_testing.h"
#include "sim/session_generator.h"

namespace vellastra::testing {
namespace {

constexpr int screenWidth = 1024;
constexpr int screenHeight = 640;
// How long a desktop may take to show its panel and tray: only one that
// never shows waits it out, so it is as long as a machine with every core
// busy could need.
constexpr milliseconds desktopShowsWithin(90000);

// A file that the desktop reads, relative to the scratch home.
struct File {
  std::string path;
  std::string text;
};

// One desktop, as data.
struct Desktop {
  std::string name;
  // The executables that build its label ("panel" or "plasma").
  std::string group;
  // What apt-get installs for it, and the programs that must be there.
  std::string packages;
  std::vector<std::string> programs;
  // XDG_CURRENT_DESKTOP, and what else its session sets.
  std::string currentDesktop;
  ChildProcess::Environment environment;
  // Its settings before it starts: a light theme, the panel with the tray.
  std::vector<File> files;
  // Started in order; each but the last is waited for a moment's settling
  // only through the watcher and the panel showing.
  std::vector<std::vector<std::string>> start;
  // Run once the tray is there (MATE's clock goes, which changes each minute).
  std::vector<std::vector<std::string>> afterStart;
  // What turns the desktop dark while the application runs.
  std::vector<File> darkFiles;
  std::vector<std::vector<std::string>> darkCommands;
  // What turns it light again.
  std::vector<File> lightFiles;
  std::vector<std::vector<std::string>> lightCommands;
  // Where the item shows: along the top or the bottom edge, in a panel of
  // this height, right of this share of the screen's width.
  bool panelAtTop = true;
  int panelHeight = 32;
  double trayFrom = 0.5;
};

std::string xfcePanel(bool dark) {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="dark-mode" type="bool" value=")" +
         std::string(dark ? "true" : "false") + R"("/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="28"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
        <value type="int" value="2"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="separator">
      <property name="expand" type="bool" value="true"/>
      <property name="style" type="uint" value="0"/>
    </property>
    <property name="plugin-2" type="string" value="systray"/>
  </property>
</channel>
)";
}

const char* const lxqtPanel = R"([General]
__userfile__=true

[panel1]
plugins=spacer,statusnotifier
position=Top
desktop=0
panelSize=32
iconSize=22

[spacer]
type=spacer
expandable=true

[statusnotifier]
alignment=Right
type=statusnotifier
)";

std::string lxqtSettings(bool dark) {
  std::string text = "[General]\n__userfile__=true\ntheme=" + std::string(dark ? "dark" : "light") +
                     "\nicon_theme=hicolor\n";
  // The theme's own palette, as LXQt's appearance settings give it with the theme.
  if (dark) {
    text +=
        "\n[Palette]\nbase_color=#282828\nhighlight_color=#640b0c\n"
        "highlighted_text_color=#ebfdff\nlink_color=#8c9bff\nlink_visited_color=#ffb3f7\n"
        "text_color=#b8b8b8\nwindow_color=#232323\nwindow_text_color=#e1e6e6\n";
  }
  return text + "\n[Qt]\nstyle=Fusion\n";
}

const std::vector<std::string> gsettings = {"gsettings", "set"};
std::vector<std::string> withArguments(std::vector<std::string> command,
                                       std::initializer_list<std::string> more) {
  command.insert(command.end(), more);
  return command;
}

Desktop mate(bool settingsDaemon) {
  Desktop d;
  d.name = settingsDaemon ? "mate" : "mate-bare";
  d.group = "panel";
  d.packages = "mate-panel mate-settings-daemon mate-themes";
  d.programs = {"mate-panel", "gsettings"};
  if (settingsDaemon) d.programs.push_back("mate-settings-daemon");
  d.currentDesktop = "MATE";
  if (settingsDaemon) d.start.push_back({"mate-settings-daemon"});
  d.start.push_back({"mate-panel"});
  // Its default layout, with a clock that shows no time: its minutes would
  // count as icons. The panel keeps the clock of its layout in place.
  const std::string clock = "org.mate.panel.applet.clock:/org/mate/panel/objects/clock/prefs/";
  d.afterStart = {withArguments(gsettings, {"org.mate.panel", "object-id-list",
                                            "['menu-bar', 'notification-area']"}),
                  withArguments(gsettings, {clock, "custom-format", " "}),
                  withArguments(gsettings, {clock, "format", "custom"})};
  d.darkCommands = {withArguments(gsettings, {"org.mate.interface", "gtk-theme", "Adwaita-dark"})};
  d.lightCommands = {{"gsettings", "reset", "org.mate.interface", "gtk-theme"}};
  d.panelHeight = 24;
  return d;
}

const std::vector<Desktop>& desktops() {
  static const std::vector<Desktop> all = [] {
    std::vector<Desktop> list;
    {
      Desktop d;
      d.name = "xfce";
      d.group = "panel";
      d.packages = "xfce4-panel xfconf greybird-gtk-theme";
      d.programs = {"xfce4-panel", "xfconf-query"};
      d.currentDesktop = "XFCE";
      // Adwaita's panel, light; Greybird's is dark in both of its variants.
      d.files = {{".config/xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml", xfcePanel(false)}};
      // No window manager: the panel need not wait for one.
      d.start = {{"xfce4-panel", "--disable-wm-check"}};
      d.darkCommands = {
          {"xfconf-query", "-c", "xfce4-panel", "-p", "/panels/dark-mode", "-s", "true"}};
      d.lightCommands = {
          {"xfconf-query", "-c", "xfce4-panel", "-p", "/panels/dark-mode", "-s", "false"}};
      d.panelHeight = 28;
      list.push_back(d);
    }
    {
      Desktop d;
      d.name = "lxqt";
      d.group = "panel";
      d.packages = "lxqt-panel lxqt-themes lxqt-qtplugin";
      d.programs = {"lxqt-panel"};
      d.currentDesktop = "LXQt";
      d.environment = {{"QT_QPA_PLATFORMTHEME", "lxqt"}};
      d.files = {{".config/lxqt/panel.conf", lxqtPanel},
                 {".config/lxqt/lxqt.conf", lxqtSettings(false)}};
      d.start = {{"lxqt-panel"}};
      d.darkFiles = {{".config/lxqt/lxqt.conf", lxqtSettings(true)}};
      d.lightFiles = {{".config/lxqt/lxqt.conf", lxqtSettings(false)}};
      d.panelHeight = 32;
      list.push_back(d);
    }
    list.push_back(mate(true));
    list.push_back(mate(false));
    {
      Desktop d;
      d.name = "plasma";
      d.group = "plasma";
      d.packages = "plasma-desktop plasma-workspace kwin-x11 breeze";
      d.programs = {"plasmashell", "kwin_x11", "kded5", "plasma-apply-colorscheme"};
      d.currentDesktop = "KDE";
      d.environment = {
          {"KDE_FULL_SESSION", "true"}, {"KDE_SESSION_VERSION", "5"}, {"XDG_SESSION_TYPE", "x11"}};
      d.start = {{"kwin_x11"}, {"kded5"}, {"plasmashell", "--no-respawn"}};
      d.darkCommands = {{"plasma-apply-colorscheme", "BreezeDark"}};
      d.lightCommands = {{"plasma-apply-colorscheme", "BreezeLight"}};
      d.panelAtTop = false;
      d.panelHeight = 44;
      list.push_back(d);
    }
    return list;
  }();
  return all;
}

// A session bus of its own for the desktop, as a login has: dbus-run-session
// runs it for as long as the shell it starts, which says the address and
// then waits for the test to end it.
class SessionBus {
 public:
  static std::unique_ptr<SessionBus> start(const ChildProcess::Environment& environment) {
    std::unique_ptr<SessionBus> bus(new SessionBus);
    bus->session_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{program("dbus-run-session")->string(), "--", "sh", "-c",
                                 "echo \"$$ $DBUS_SESSION_BUS_ADDRESS\"; exec sleep 100000"},
        environment);
    const auto line = bus->session_->readLine(soon);
    if (!line || line->find(' ') == std::string::npos) return nullptr;
    bus->shell_ = std::stoi(line->substr(0, line->find(' ')));
    bus->address_ = line->substr(line->find(' ') + 1);
    return bus;
  }
  // The shell's end ends the session: dbus-run-session stops the bus.
  ~SessionBus() {
    ::kill(shell_, SIGTERM);
    if (!session_->wait(milliseconds(5000))) session_->kill();
  }
  const std::string& address() const { return address_; }

 private:
  SessionBus() = default;
  std::unique_ptr<ChildProcess> session_;
  pid_t shell_ = 0;
  std::string address_;
};

Rgb rgbAt(const QImage& image, int x, int y) {
  const QRgb pixel = image.pixel(x, y);
  return {std::uint8_t(qRed(pixel)), std::uint8_t(qGreen(pixel)), std::uint8_t(qBlue(pixel))};
}

// The box around the pixels of `area` that differ between two pictures.
QRect changedBox(const QImage& before, const QImage& now, const QRect& area) {
  QRect box;
  if (before.size() != now.size()) return box;
  const QRect inside = area & now.rect();
  for (int y = inside.top(); y <= inside.bottom(); ++y) {
    for (int x = inside.left(); x <= inside.right(); ++x) {
      if (before.pixel(x, y) != now.pixel(x, y)) box |= QRect(x, y, 1, 1);
    }
  }
  return box;
}

// What the item adds to the panel, read against the panel's own colour.
struct IconOnPanel {
  QRect box;
  Rgb panel;
  int readablePixels = 0;  // at 4.5:1 or more against the panel
  double bestContrast = 1;
};

// A desktop running, and the test's hands on it.
class DesktopSession {
 public:
  DesktopSession(const Desktop& desktop, const ScratchHome& home)
      : desktop_(desktop), home_(home) {}
  ~DesktopSession() {
    QDBusConnection::disconnectFromBus(connectionName());
    // The desktop's programs first, then its bus and display.
    for (auto it = processes_.rbegin(); it != processes_.rend(); ++it) (*it)->kill();
  }

  // Empty when it runs; else what did not start.
  std::string start() {
    for (const File& file : desktop_.files) write(file);
    display_ = VirtualDisplay::start(std::to_string(screenWidth) + "x" +
                                     std::to_string(screenHeight) + "x24");
    if (!display_) return "the virtual display did not start";
    bus_ = SessionBus::start(environment());
    if (!bus_) return "dbus-run-session gave no bus";
    for (const auto& command : desktop_.start) {
      processes_.push_back(std::make_unique<ChildProcess>(withProgram(command), environment(),
                                                          std::nullopt, log().string()));
    }
    QDBusConnection bus =
        QDBusConnection::connectToBus(QString::fromStdString(bus_->address()), connectionName());
    if (!bus.isConnected()) return "the test could not join the session bus";
    if (!eventually(
            [&] {
              return bus.interface()->isServiceRegistered("org.kde.StatusNotifierWatcher").value();
            },
            desktopShowsWithin)) {
      return "no tray's watcher came up on the bus";
    }
    for (const auto& command : desktop_.afterStart) {
      if (!run(command, environment())) return "\"" + command.front() + "\" failed";
    }
    // The panel once it is drawn and still.
    if (!eventually([&] { return settledPanel(empty_) && !blank(empty_); }, desktopShowsWithin)) {
      return "the panel did not show";
    }
    return {};
  }

  // The dark panel without the item, to find the item on it later; the
  // desktop is light again after.
  std::string seeDarkPanel() {
    const QImage light = empty_;
    turn(desktop_.darkFiles, desktop_.darkCommands);
    // A panel that changes its theme takes its applets down and up again:
    // still for a moment does not yet mean done.
    if (!eventually(
            [&] { return settledPanel(emptyDark_, milliseconds(2000)) && emptyDark_ != light; },
            desktopShowsWithin)) {
      return "the panel did not turn dark";
    }
    turn(desktop_.lightFiles, desktop_.lightCommands);
    QImage again;
    if (!eventually(
            [&] {
              return settledPanel(again) && again.copy(panelArea()) == light.copy(panelArea());
            },
            desktopShowsWithin)) {
      return "the panel did not turn light again";
    }
    return {};
  }

  // What the desktop's programs and the application need to run in it.
  ChildProcess::Environment environment() const {
    ChildProcess::Environment env = home_.environment();
    for (const auto& [name, value] :
         display_ ? display_->environment() : ChildProcess::Environment{})
      env[name] = value;
    env["QT_QPA_PLATFORM"] = "";
    if (bus_) env["DBUS_SESSION_BUS_ADDRESS"] = bus_->address();
    env["XDG_CURRENT_DESKTOP"] = desktop_.currentDesktop;
    for (const auto& [name, value] : desktop_.environment) env[name] = value;
    return env;
  }

  QDBusConnection bus() const { return QDBusConnection(connectionName()); }
  fs::path log() const { return home_.path() / (desktop_.name + ".txt"); }

  // The item is then looked for against the dark panel.
  void turnDark() {
    turn(desktop_.darkFiles, desktop_.darkCommands);
    empty_ = emptyDark_;
  }

  // The whole screen.
  QImage screenshot(const fs::path& file) const {
    if (!run({"import", "-window", "root", file.string()}, environment())) return {};
    return QImage(QString::fromStdString(file.string())).convertToFormat(QImage::Format_RGB32);
  }

  // The part of the screen where the item shows.
  QRect trayArea() const {
    const int x = int(screenWidth * desktop_.trayFrom);
    return QRect(x, desktop_.panelAtTop ? 0 : screenHeight - desktop_.panelHeight, screenWidth - x,
                 desktop_.panelHeight);
  }
  // The panel without the item, as the item is looked for against it.
  const QImage& emptyPanel() const { return empty_; }
  QRect panelArea() const {
    return QRect(0, desktop_.panelAtTop ? 0 : screenHeight - desktop_.panelHeight, screenWidth,
                 desktop_.panelHeight);
  }

  // The item as it shows now, once the panel has drawn it: the pixels that
  // differ from the panel without it.
  std::optional<IconOnPanel> icon(const fs::path& file, int readableAtLeast) const {
    std::optional<IconOnPanel> found;
    eventually(
        [&] {
          found = iconIn(screenshot(file));
          return found && found->readablePixels >= readableAtLeast;
        },
        milliseconds(5000));
    return found;
  }

  std::optional<IconOnPanel> iconIn(const QImage& shot) const {
    const QRect box = changedBox(empty_, shot, trayArea());
    if (box.isEmpty()) return std::nullopt;
    std::map<std::uint32_t, int> colours;
    const QRect area = trayArea();
    for (int y = area.top(); y <= area.bottom(); ++y) {
      for (int x = area.left(); x <= area.right(); ++x) ++colours[empty_.pixel(x, y) & 0xffffff];
    }
    const auto common = std::max_element(colours.begin(), colours.end(),
                                         [](auto& a, auto& b) { return a.second < b.second; });
    IconOnPanel found{box,
                      {std::uint8_t(common->first >> 16), std::uint8_t(common->first >> 8),
                       std::uint8_t(common->first)}};
    for (int y = box.top(); y <= box.bottom(); ++y) {
      for (int x = box.left(); x <= box.right(); ++x) {
        const double contrast = contrastRatio(rgbAt(shot, x, y), found.panel);
        found.bestContrast = std::max(found.bestContrast, contrast);
        if (contrast >= readableContrast) ++found.readablePixels;
      }
    }
    return found;
  }

  // A click as a hand makes it, once the pointer has come to rest on the
  // icon.
  void click(QPoint at, int button) const {
    run({"xdotool", "mousemove", std::to_string(at.x()), std::to_string(at.y()), "sleep", "0.3",
         "click", std::to_string(button)},
        environment());
  }
  void key(const std::string& keys) const { run({"xdotool", "key", keys}, environment()); }

  // What opened on the screen since `before`, outside the panel, once it
  // is still: nothing when nothing did.
  std::optional<QRect> opened(const QImage& before, const fs::path& file) const {
    QRect box;
    eventually(
        [&] {
          const QImage first = screenshot(file);
          std::this_thread::sleep_for(milliseconds(200));
          const QImage second = screenshot(file);
          box = changedBox(before, second, outsidePanel());
          return first == second && box.width() >= 80 && box.height() >= 80;
        },
        milliseconds(8000));
    if (box.width() < 80 || box.height() < 80) return std::nullopt;
    return box;
  }

 private:
  static std::vector<std::string> withProgram(std::vector<std::string> command) {
    if (auto found = program(command[0])) command[0] = found->string();
    return command;
  }
  QString connectionName() const { return QString::fromStdString("desktop-" + desktop_.name); }
  void turn(const std::vector<File>& files,
            const std::vector<std::vector<std::string>>& commands) const {
    for (const File& file : files) write(file);
    for (const auto& command : commands) {
      EXPECT_TRUE(run(withProgram(command), environment())) << command.front();
    }
  }
  void write(const File& file) const {
    const fs::path path = home_.path() / file.path;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << file.text;
  }
  QRect outsidePanel() const {
    return desktop_.panelAtTop ? QRect(0, desktop_.panelHeight, screenWidth, screenHeight)
                               : QRect(0, 0, screenWidth, screenHeight - desktop_.panelHeight);
  }
  // Two looks at the panel a moment apart agree.
  bool settledPanel(QImage& shot, milliseconds apart = milliseconds(300)) const {
    const fs::path file = home_.path() / "panel.png";
    const QImage first = screenshot(file);
    std::this_thread::sleep_for(apart);
    shot = screenshot(file);
    return !shot.isNull() && first.copy(panelArea()) == shot.copy(panelArea());
  }
  // Until the panel is drawn, its place holds the display's black; every
  // desktop starts light.
  bool blank(const QImage& shot) const {
    const QImage panel = shot.copy(panelArea());
    for (int y = 0; y < panel.height(); ++y) {
      for (int x = 0; x < panel.width(); ++x) {
        if ((panel.pixel(x, y) & 0xffffff) != 0) return false;
      }
    }
    return true;
  }

  const Desktop& desktop_;
  const ScratchHome& home_;
  std::unique_ptr<VirtualDisplay> display_;
  std::unique_ptr<SessionBus> bus_;
  std::vector<std::unique_ptr<ChildProcess>> processes_;
  QImage empty_;
  QImage emptyDark_;
};

struct PanelCase {
  const Desktop* desktop;
  bool dark;
};
void PrintTo(const PanelCase& c, std::ostream* out) {
  *out << c.desktop->name << (c.dark ? ", dark" : ", light");
}

std::string caseName(const ::testing::TestParamInfo<PanelCase>& info) {
  std::string name = info.param.desktop->name + (info.param.dark ? "_dark" : "_light");
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

std::vector<PanelCase> casesOf(const std::string& group) {
  std::vector<PanelCase> cases;
  for (const Desktop& desktop : desktops()) {
    if (desktop.group != group) continue;
    cases.push_back({&desktop, false});
    // Without its settings daemon MATE does not change its theme.
    if (desktop.name != "mate-bare") cases.push_back({&desktop, true});
  }
  return cases;
}

class DesktopPanelTest : public ::testing::TestWithParam<PanelCase> {
 protected:
  int argc_ = 1;
  char name_[16] = "desktop-panel";
  char* argv_[2] = {name_, nullptr};
  QCoreApplication application_{argc_, argv_};
};

// The item's connection on the bus, once the tray's watcher holds it.
QString itemService(const QDBusConnection& bus) {
  QDBusMessage call =
      QDBusMessage::createMethodCall("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                     "org.freedesktop.DBus.Properties", "Get");
  call << QString("org.kde.StatusNotifierWatcher") << QString("RegisteredStatusNotifierItems");
  const QDBusMessage reply = bus.call(call, QDBus::Block, 2000);
  if (reply.arguments().isEmpty()) return {};
  const QStringList items =
      qdbus_cast<QStringList>(reply.arguments()[0].value<QDBusVariant>().variant());
  // "bus name/path", or "bus name@path" as some watchers have it.
  return items.isEmpty() ? QString() : items.front().section('/', 0, 0).section('@', 0, 0);
}

void save(const QImage& image, const fs::path& file) {
  image.save(QString::fromStdString(file.string()));
}

// Each phase in the desktop's panel: the bolt reads at 4.5:1 against it, a
// download shows its percentage, both clicks open the menu, the menu's rows
// are the application's, a menu open across the end of a download stays
// whole, and Quit from the menu ends the application. The dark case turns
// the desktop dark while the application runs.
TEST_P(DesktopPanelTest, EveryPhaseReadsAndEveryClickOpensTheMenu) {
  const Desktop& desktop = *GetParam().desktop;
  const std::string theme = GetParam().dark ? "dark" : "light";
  std::string missing;
  for (const std::string& tool :
       std::vector<std::string>{"Xvfb", "xdotool", "import", "dbus-run-session"}) {
    if (!program(tool)) missing += " " + tool;
  }
  for (const std::string& tool : desktop.programs) {
    if (!program(tool)) missing += " " + tool;
  }
  ASSERT_TRUE(missing.empty()) << "needs" << missing << ": apt-get install " << desktop.packages
                               << " xvfb xdotool imagemagick dbus-daemon (scripts/setup does)";

  ScratchHome home("tray-" + desktop.name + "-" + theme);
  DesktopSession session(desktop, home);
  const std::string failure = session.start();
  ASSERT_TRUE(failure.empty()) << desktop.name << ": " << failure << "; it said:\n"
                               << readText(session.log());
  if (GetParam().dark) {
    const std::string notDark = session.seeDarkPanel();
    ASSERT_TRUE(notDark.empty()) << desktop.name << ": " << notDark;
  }
  const fs::path pictures = fs::path(VELLASTRA_SCREENSHOTS) / desktop.name / theme;
  fs::remove_all(pictures);
  fs::create_directories(pictures);

  // The logger is not there yet: the application waits for it.
  LoopbackPort tcp(SOCK_STREAM), udp(SOCK_DGRAM);
  const std::uint16_t tcpPort = tcp.port(), udpPort = udp.port();
  tcp.close();
  udp.close();
  const std::uint16_t port = freeLoopbackPort();
  ChildProcess::Environment environment = session.environment();
  // The application is started as the session starts programs: its own
  // platform theme, where Qt has one for the desktop.
  environment.erase("QT_QPA_PLATFORMTHEME");
  auto app = startTrayApp(home, tcpPort, udpPort, port, environment);
  const auto log = [&] { return readText(home.logFile()); };
  const auto said = [&] {
    return "\nthe application said:\n" + readText(home.path() / "stderr.txt") +
           "\nthe desktop said:\n" + readText(session.log());
  };
  QString service;
  ASSERT_TRUE(eventually(
      [&] {
        service = itemService(session.bus());
        return !service.isEmpty();
      },
      soon))
      << said();
  // First launch, from a build folder: the welcome. "Done" is its escape.
  ASSERT_TRUE(eventually(
      [&] {
        return run({"xdotool", "search", "--onlyvisible", "--class", "vellastra"}, environment)
            .has_value();
      },
      soon))
      << said();
  run({"xdotool", "search", "--onlyvisible", "--class", "vellastra", "windowfocus", "--sync", "%1",
       "key", "Escape"},
      environment);
  ASSERT_TRUE(eventually(
      [&] {
        return !run({"xdotool", "search", "--onlyvisible", "--class", "vellastra"}, environment);
      },
      soon))
      << "the welcome did not close" << said();
  // xdotool ends in an error once the window that Escape closed has gone,
  // before it lets go of the key: held down, the key repeats into the next
  // window that takes the keyboard, a menu, which it closes.
  run({"xdotool", "keyup", "Escape"}, environment);
  if (GetParam().dark) session.turnDark();
  save(session.emptyPanel(), pictures / "empty-screen.png");

  struct Phase {
    std::string name;
    std::string headline;  // as the menu shows it
  };
  // The menu's rows and the icon in the panel, in a phase.
  const auto look = [&](const Phase& phase) -> std::optional<IconOnPanel> {
    SCOPED_TRACE(phase.name);
    std::vector<DBusMenuItem> items;
    EXPECT_TRUE(eventually(
        [&] {
          items = menuOf(session.bus(), service);
          return !items.empty() && dbusMenuText(items).starts_with(phase.headline);
        },
        soon))
        << dbusMenuText(items) << log();
    const std::string text = dbusMenuText(items);
    std::ofstream(pictures / (phase.name + "-menu.txt")) << text;
    EXPECT_EQ(text.find("(a shortcut)"), std::string::npos) << text;
    const auto icon = session.icon(pictures / (phase.name + "-screen.png"), 20);
    EXPECT_TRUE(icon) << "no icon in the panel" << said();
    if (!icon) return icon;
    EXPECT_GE(icon->readablePixels, 20)
        << "best contrast " << icon->bestContrast << " against the panel " << int(icon->panel.r)
        << "," << int(icon->panel.g) << "," << int(icon->panel.b);
    const QImage shot(QString::fromStdString((pictures / (phase.name + "-screen.png")).string()));
    save(shot.copy(icon->box.adjusted(-8, -2, 8, 2)), pictures / (phase.name + ".png"));
    return icon;
  };
  // A click on the icon opens a menu; a picture of it, and Escape closes it.
  const auto clickOpens = [&](const IconOnPanel& icon, int button, const std::string& name) {
    SCOPED_TRACE(name);
    const QImage before = session.screenshot(pictures / "before-click.png");
    std::optional<QRect> menu;
    for (int attempt = 0; attempt < 3 && !menu; ++attempt) {
      session.click(icon.box.center(), button);
      menu = session.opened(before, pictures / (name + ".png"));
    }
    EXPECT_TRUE(menu) << "no menu opened" << said();
    session.key("Escape");
    eventually([&] { return !session.opened(before, pictures / "closing.png"); },
               milliseconds(5000));
    return menu;
  };

  const auto waiting = look({"waiting", "Waiting for a MyChron\n"});
  ASSERT_TRUE(waiting);

  sim::SimOptions slow;
  slow.tcpPort = tcpPort;
  slow.udpPort = udpPort;
  slow.rateLimit = 96 * 1024;  // a session of 1.5 MB takes about 16 s
  auto logger = sim::startQuietSimulator(sim::generateSessions(1, 47, {1536 * 1024}), slow);
  const auto found = look({"found", "MyChron found at 127.0.0.1\n"});
  ASSERT_TRUE(found);
  // The bolt fills: a host that draws a stand-in for an icon it cannot find
  // draws the same one for both.
  const QImage waitingShot(QString::fromStdString((pictures / "waiting-screen.png").string()));
  EXPECT_TRUE(eventually(
      [&] {
        return session.screenshot(pictures / "found-screen.png").copy(waiting->box) !=
               waitingShot.copy(waiting->box);
      },
      soon))
      << "the bolt did not fill";
  clickOpens(*found, 1, "found-left-click");
  clickOpens(*found, 3, "found-right-click");

  auto download =
      std::async(std::launch::async, [port] { return pageGet(port, "/sessions/a_0001.xrz", 60); });
  ASSERT_TRUE(eventually(
      [&] { return log().find("[app] state: downloading ") != std::string::npos; }, soon))
      << log();
  const auto downloading = look({"downloading", "Downloading a_0001.xrz: "});
  ASSERT_TRUE(downloading);
  // The percentage shows: the icon is not the found one, and it moves on.
  const QImage first = session.screenshot(pictures / "downloading-screen.png");
  EXPECT_TRUE(eventually(
      [&] {
        return session.screenshot(pictures / "downloading-later-screen.png")
                   .copy(downloading->box) != first.copy(downloading->box);
      },
      soon))
      << "the badge did not change";
  const QImage foundShot(QString::fromStdString((pictures / "found-screen.png").string()));
  EXPECT_NE(first.copy(downloading->box), foundShot.copy(downloading->box))
      << "the icon shows no badge";

  // The menu open across the end of the download (stopped from outside, as
  // a page that goes away stops it) keeps its place and size.
  const QImage closed = session.screenshot(pictures / "before-click.png");
  std::optional<QRect> open;
  for (int attempt = 0; attempt < 3 && !open; ++attempt) {
    session.click(downloading->box.center(), 3);
    open = session.opened(closed, pictures / "downloading-menu-open.png");
  }
  ASSERT_TRUE(open) << "no menu opened" << said();
  const auto stop = idOf(menuOf(session.bus(), service), "Stop Download");
  ASSERT_TRUE(stop);
  click(session.bus(), service, *stop);
  EXPECT_FALSE(download.get().starts_with("HTTP/1.1 200 "));
  ASSERT_TRUE(eventually(
      [&] { return dbusMenuText(menuOf(session.bus(), service)).starts_with("MyChron found"); },
      soon));
  const auto after = session.opened(closed, pictures / "stopped-menu-open.png");
  ASSERT_TRUE(after) << "the menu closed";
  // Its rows stay; a host's menu may widen to a longer row.
  EXPECT_EQ(after->top(), open->top()) << "the menu moved while open";
  EXPECT_EQ(after->height(), open->height()) << "the menu changed its rows while open";
  EXPECT_TRUE(QRect(0, 0, screenWidth, screenHeight).contains(*after));
  session.key("Escape");
  const auto stopped = look({"stopped", "MyChron found at 127.0.0.1\n"});
  ASSERT_TRUE(stopped);
  // Opened again, the menu has lost the row of the download.
  EXPECT_TRUE(clickOpens(*stopped, 3, "stopped-right-click"));
  EXPECT_EQ(dbusMenuText(menuOf(session.bus(), service)).find("Stop Download"), std::string::npos);

  // Quit, from the menu, with the keys a user would press: the last row.
  const QImage beforeQuit = session.screenshot(pictures / "before-click.png");
  session.click(stopped->box.center(), 3);
  ASSERT_TRUE(session.opened(beforeQuit, pictures / "quit-menu-open.png")) << said();
  session.key("Up");
  session.key("Return");
  auto status = app->wait(soon);
  ASSERT_TRUE(status) << log();
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_NE(log().find("[app] quit"), std::string::npos) << log();
  // The icon has gone from the panel.
  EXPECT_TRUE(eventually(
      [&] {
        const auto icon = session.iconIn(session.screenshot(pictures / "quit-screen.png"));
        return !icon || icon->readablePixels == 0;
      },
      milliseconds(5000)));
}

INSTANTIATE_TEST_SUITE_P(Desktops, DesktopPanelTest, ::testing::ValuesIn(casesOf(VELLASTRA_PANELS)),
                         caseName);

}  // namespace
}  // namespace vellastra::testing
