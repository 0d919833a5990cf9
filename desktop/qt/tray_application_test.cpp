// The tray application as the user runs it: the real executable against our
// simulator, on a virtual display with a tray from Debian's packages.

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include <QImage>

#include "core/base/unique_fd.h"
#include "core/link/loopback_ports_testing.h"
#include "desktop/colour_contrast.h"
#include "desktop/qt/tray_testing.h"
#include "e2e/child_process_testing.h"
#include "e2e/e2e_testing.h"
#include "sim/quiet_simulator_testing.h"
#include "sim/session_generator.h"
#include "sim/simulator.h"

namespace vellastra::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

bool answersStatus(std::uint16_t port) {
  return pageGet(port, "/status", 2).starts_with("HTTP/1.1 200 ");
}

TEST(TrayApplicationTest, OnlyOneCopyRunsAtATime) {
  auto logger = sim::startQuietSimulator(sim::generateSessions(1, 31));
  ScratchHome home("tray-single");
  // No display is needed to be the first copy or to be turned away.
  const ChildProcess::Environment offscreen = {{"QT_QPA_PLATFORM", "offscreen"}};
  const std::uint16_t firstPort = freeLoopbackPort();
  auto first = startTrayApp(home, *logger, firstPort, offscreen);
  ASSERT_TRUE(eventually([&] { return answersStatus(firstPort); }, soon))
      << readText(home.path() / "stderr.txt");

  const std::uint16_t secondPort = freeLoopbackPort();
  auto second = startTrayApp(home, *logger, secondPort, offscreen);
  auto status = second->wait(soon);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  // It opened no bridge and wrote nothing to the log.
  EXPECT_FALSE(answersStatus(secondPort));
  EXPECT_EQ(count(readText(home.logFile()), "started from"), 1u);
  EXPECT_TRUE(first->running());
  // The log file dates its lines; standard error keeps the time of day.
  const std::string logText = readText(home.logFile());
  EXPECT_TRUE(std::regex_search(
      logText, std::regex(R"((^|\n)\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}[+-]\d{2}:\d{2} \[app\] )")))
      << logText;
  const std::string errors = readText(home.path() / "stderr.txt");
  EXPECT_TRUE(std::regex_search(errors, std::regex(R"((^|\n)\d{2}:\d{2}:\d{2} \[app\] )")))
      << errors;
  EXPECT_TRUE(answersStatus(firstPort));

  // A copy that was killed leaves its lock behind; the next one takes it over.
  first->kill();
  const std::uint16_t thirdPort = freeLoopbackPort();
  auto third = startTrayApp(home, *logger, thirdPort, offscreen);
  EXPECT_TRUE(eventually([&] { return answersStatus(thirdPort); }, soon))
      << readText(home.path() / "stderr.txt");
}

// When the runtime folder will not do, the lock and the icons go into a folder
// of this user's own in the temporary folder, where every user may write:
// nothing another user planted there is followed, and nothing is shared.
TEST(TrayApplicationTest, PrivateFilesAreNeverReachedThroughALink) {
  struct Case {
    const char* what;
    bool runtimeFolder;   // one that others may enter; else none at all
    bool linkInItsPlace;  // this user's folder in the temporary folder
  };
  const Case cases[] = {
      {"a runtime folder open to others", true, false},
      {"no runtime folder", false, false},
      {"a link in place of this user's folder", true, true},
  };
  auto logger = sim::startQuietSimulator(sim::generateSessions(1, 31));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchHome home("tray-private");
    const fs::path temporary = home.path() / "tmp";
    const fs::path victim = home.path() / "victim";
    fs::create_directories(temporary);
    fs::create_directories(victim);
    const fs::path own = temporary / ("vellastra-" + std::to_string(::geteuid()));
    // Where this and earlier versions put them, and Qt's own runtime folder
    // in the temporary one, taken by a file so that Qt gives up on it.
    fs::create_directory_symlink(victim, temporary / "vellastra");
    std::ofstream(temporary / ("runtime-" + std::string(::getpwuid(::geteuid())->pw_name)))
        << "taken";
    if (c.linkInItsPlace) fs::create_directory_symlink(victim, own);
    ::chmod(home.runtime().c_str(), 0755);

    ChildProcess::Environment environment = {{"QT_QPA_PLATFORM", "offscreen"},
                                             {"TMPDIR", temporary.string()}};
    if (!c.runtimeFolder) environment["XDG_RUNTIME_DIR"] = "";
    const std::uint16_t port = freeLoopbackPort();
    auto app = startTrayApp(home, *logger, port, environment);
    ASSERT_TRUE(eventually([&] { return answersStatus(port); }, soon))
        << readText(home.path() / "stderr.txt");
    // Standard error has the lines from before the log file was opened, too.
    const std::string log = readText(home.path() / "stderr.txt");
    EXPECT_TRUE(fs::is_empty(victim)) << log;
    EXPECT_FALSE(fs::exists(temporary / "vellastra.lock"));
    if (c.linkInItsPlace) {
      EXPECT_NE(log.find(own.string() + " is a link"), std::string::npos) << log;
    } else {
      EXPECT_TRUE(fs::exists(own / "vellastra.lock")) << log;
      EXPECT_TRUE(eventually(
          [&] { return fs::exists(own / "vellastra" / "icons" / "vellastra-tray-symbolic.svg"); },
          soon))
          << log;
      EXPECT_EQ(fs::status(own).permissions(), fs::perms::owner_all);
    }
  }
}

// No display, or one that cannot be opened: the friendly text and status 2,
// never Qt's abort.
TEST(TrayApplicationTest, WithoutADisplayItSaysToRunHeadless) {
  struct Case {
    const char* what;
    ChildProcess::Environment display;
    std::string says;
    bool triesWayland = false;
  };
  const Case cases[] = {
      {"none", {}, "(DISPLAY is not set); start it with --headless"},
      {"an X display nobody serves",
       {{"DISPLAY", ":99"}},
       "cannot open the desktop's display (DISPLAY=:99); start it with --headless"},
      {"a Wayland display nobody serves",
       {{"WAYLAND_DISPLAY", "vellastra-nobody"}},
       "cannot open the desktop's display (WAYLAND_DISPLAY=vellastra-nobody); start it with "
       "--headless",
       true},
      {"an X11 session that names a Wayland display too",
       {{"DISPLAY", ":99"}, {"WAYLAND_DISPLAY", "vellastra-nobody"}, {"XDG_SESSION_TYPE", "x11"}},
       "cannot open the desktop's display (DISPLAY=:99); start it with --headless"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchHome home("tray-nodisplay");
    ChildProcess::Environment environment = home.environment();
    environment.merge(ChildProcess::Environment{{"DISPLAY", ""},
                                                {"WAYLAND_DISPLAY", ""},
                                                {"QT_QPA_PLATFORM", ""},
                                                {"XDG_SESSION_TYPE", ""},
                                                {"KARTSYNC_DEVICE", "127.0.0.1:1"},
                                                {"KARTSYNC_KEEPALIVE_PORT", "1"}});
    for (const auto& [name, value] : c.display) environment[name] = value;
    ChildProcess agent({VELLASTRA_AGENT_PATH, "-v"}, environment, std::nullopt,
                       (home.path() / "stderr.txt").string());
    auto status = agent.wait(soon);
    ASSERT_TRUE(status);
    ASSERT_TRUE(WIFEXITED(*status)) << "signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 2);
    const std::string said = readText(home.path() / "stderr.txt");
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    // Qt's own account goes to the debug log only.
    EXPECT_EQ(said.find("\nCould not load the Qt platform plugin"), std::string::npos) << said;
    EXPECT_EQ(said.find("platform plugin \"wayland\"") != std::string::npos, c.triesWayland)
        << said;
    EXPECT_FALSE(fs::exists(home.logFile()));
  }
}

// A window of the application on the virtual display.
struct Window {
  std::string id;
  int x = 0, y = 0, width = 0, height = 0;
  int centreX() const { return x + width / 2; }
  int centreY() const { return y + height / 2; }
};

// How long trayer may take to show; only a tray that never shows waits it
// out, so it is as long as a machine with every core busy could need.
constexpr milliseconds trayShowsWithin(60000);

// The virtual display with a tray on it, and what the test does there the way
// a person would: look at windows, click, press keys, take pictures.
class TrayDesktop {
 public:
  // Nothing when a tool is missing (`missing` names it) or a part did not
  // start (`failure` says which). `panel` is the tray's colour, as trayer's
  // tint takes it; `withTray` false leaves the tray to startTray.
  static std::unique_ptr<TrayDesktop> start(std::string& missing, std::string& failure,
                                            const std::string& panel, bool withTray = true) {
    for (const char* tool : {"Xvfb", "trayer", "xdotool", "import"}) {
      if (!program(tool)) missing += std::string(missing.empty() ? "" : ", ") + tool;
    }
    if (!missing.empty()) return nullptr;
    std::unique_ptr<TrayDesktop> desktop(new TrayDesktop);
    desktop->panel_ = panel;
    desktop->server_ = VirtualDisplay::start();
    if (!desktop->server_) {
      failure = "the virtual display did not start";
      return nullptr;
    }
    if (withTray && !desktop->startTray()) {
      failure = "the tray did not show; trayer said: " + desktop->trayLog();
      return nullptr;
    }
    return desktop;
  }

  // The tray along the top right, as a desktop panel would be. Its own
  // account goes to trayLog(), for a failure to show.
  bool startTray() {
    tray_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{program("trayer")->string(), "--edge", "top", "--align", "right",
                                 "--widthtype", "request", "--height", "32", "--SetDockType",
                                 "false", "--SetPartialStrut", "false", "--transparent", "true",
                                 "--alpha", "0", "--tint", panel_},
        display(), std::nullopt, trayLog_.string());
    // xdotool waits for the window itself and names it once it shows; the
    // bound is only reached when the tray never comes.
    ChildProcess search(
        {program("xdotool")->string(), "search", "--sync", "--onlyvisible", "--class", "trayer"},
        display());
    const bool shown = search.readLine(trayShowsWithin).has_value();
    if (!shown) search.kill();
    return shown;
  }

  // What trayer said, for a tray that did not show.
  std::string trayLog() const { return readText(trayLog_); }

  ~TrayDesktop() {
    if (tray_) tray_->kill();
    fs::remove(trayLog_);
  }

  ChildProcess::Environment display() const { return server_->environment(); }

  // The application's visible windows.
  std::vector<Window> windows() const {
    std::vector<Window> found;
    auto ids = run({"xdotool", "search", "--onlyvisible", "--class", "vellastra"}, display());
    std::istringstream lines(ids.value_or(""));
    std::string id;
    while (lines >> id) {
      auto shell = run({"xdotool", "getwindowgeometry", "--shell", id}, display());
      if (!shell) continue;
      Window window{id};
      std::istringstream fields(*shell);
      std::string field;
      while (std::getline(fields, field)) {
        auto equals = field.find('=');
        if (equals == std::string::npos) continue;
        const std::string name = field.substr(0, equals);
        const int value = std::atoi(field.c_str() + equals + 1);
        if (name == "X") window.x = value;
        if (name == "Y") window.y = value;
        if (name == "WIDTH") window.width = value;
        if (name == "HEIGHT") window.height = value;
      }
      found.push_back(window);
    }
    return found;
  }

  // The first window that `wanted` picks, once it shows.
  std::optional<Window> waitForWindow(const std::function<bool(const Window&)>& wanted,
                                      milliseconds limit) const {
    std::optional<Window> result;
    eventually(
        [&] {
          for (const Window& window : windows()) {
            if (wanted(window)) result = window;
          }
          return result.has_value();
        },
        limit);
    return result;
  }

  // A click as a hand makes it: onto the spot, a moment's rest, press, release.
  void click(int x, int y) const {
    run({"xdotool", "mousemove", std::to_string(x - 40), std::to_string(y + 40), "sleep", "0.1",
         "mousemove", std::to_string(x), std::to_string(y), "sleep", "0.3", "mousedown", "1",
         "sleep", "0.1", "mouseup", "1"},
        display());
  }

  void key(const Window& window, const std::string& keys) const {
    run({"xdotool", "windowfocus", window.id}, display());
    run({"xdotool", "key", keys}, display());
  }

  // The window's pixels as raw RGB, to see whether it changed. Through a
  // file: the bytes need not come in lines.
  std::string pixels(const Window& window) const {
    const fs::path file =
        fs::temp_directory_path() / ("vellastra-pixels-" + std::to_string(::getpid()) + ".rgb");
    if (!run({"import", "-window", window.id, "-depth", "8", "rgb:" + file.string()}, display()))
      return "";
    std::string bytes = readText(file);
    fs::remove(file);
    return bytes;
  }
  // The same, once the window has been drawn: two looks in a row agree.
  std::string settledPixels(const Window& window) const {
    std::string last = pixels(window);
    eventually(
        [&] {
          std::string now = pixels(window);
          return std::exchange(last, now) == now;
        },
        soon);
    return last;
  }
  // The same, once they are no longer `before`: what the application draws
  // reaches the screen a moment after its state changed, and until then two
  // looks agree on the old picture.
  std::string changedPixels(const Window& window, const std::string& before) const {
    eventually([&] { return pixels(window) != before; }, soon);
    return settledPixels(window);
  }

  void screenshot(const fs::path& file, const std::optional<Window>& window = std::nullopt) const {
    run({"import", "-window", window ? window->id : "root", file.string()}, display());
  }

 private:
  std::unique_ptr<VirtualDisplay> server_;
  std::unique_ptr<ChildProcess> tray_;
  std::string panel_;
  fs::path trayLog_ =
      fs::temp_directory_path() / ("vellastra-trayer-" + std::to_string(::getpid()) + ".txt");
};

bool isTrayIcon(const Window& window) { return window.width <= 64 && window.height <= 64; }

// The icon in the window's picture against the panel around it (the icon's
// corner): how many of its pixels stand out at 4.5:1.
int readablePixels(const fs::path& picture) {
  const QImage image = QImage(QString::fromStdString(picture.string()));
  if (image.isNull()) return 0;
  const auto rgb = [](QRgb p) {
    return Rgb{std::uint8_t(qRed(p)), std::uint8_t(qGreen(p)), std::uint8_t(qBlue(p))};
  };
  const Rgb panel = rgb(image.pixel(0, 0));
  int readable = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (contrastRatio(rgb(image.pixel(x, y)), panel) >= readableContrast) ++readable;
    }
  }
  return readable;
}

// Each phase on a light and on a dark panel; the dark one starts after the
// application, as a panel may at login.
TEST(TrayApplicationTest, IconBadgeMenuAndQuitOnLightAndDarkTrays) {
  struct Panel {
    std::string name;
    std::string tint;
    bool late;
  };
  for (const Panel& panel : {Panel{"light", "0xffffff", false}, Panel{"dark", "0x303030", true}}) {
    SCOPED_TRACE(panel.name);
    std::string missing, failure;
    auto desktop = TrayDesktop::start(missing, failure, panel.tint, !panel.late);
    if (!desktop) {
      if (!missing.empty()) {
        FAIL() << "needs " << missing
               << " (scripts/setup installs xvfb, trayer, xdotool and imagemagick)";
      }
      FAIL() << failure;
    }
    const fs::path pictures = fs::path(VELLASTRA_SCREENSHOTS) / "xembed" / panel.name;
    fs::remove_all(pictures);
    fs::create_directories(pictures);

    sim::SimOptions slow;
    slow.rateLimit = 96 * 1024;  // a session of 1.5 MB takes about 16 s
    auto logger = sim::startQuietSimulator(sim::generateSessions(1, 32, {1536 * 1024}), slow);
    ScratchHome home("tray-desktop");
    const std::uint16_t port = freeLoopbackPort();
    auto app = startTrayApp(home, *logger, port, desktop->display());
    const auto log = [&] { return readText(home.logFile()); };
    if (panel.late) {
      ASSERT_TRUE(
          eventually([&] { return log().find("waiting for one") != std::string::npos; }, soon))
          << log();
      // No welcome before there is a tray to point at.
      std::this_thread::sleep_for(milliseconds(500));
      EXPECT_TRUE(desktop->windows().empty());
      ASSERT_TRUE(desktop->startTray()) << "trayer said: " << desktop->trayLog();
    }

    // First launch, from a build folder: the welcome. "Done" is its escape.
    auto welcome = desktop->waitForWindow([](const Window& w) { return !isTrayIcon(w); }, soon);
    ASSERT_TRUE(welcome) << readText(home.path() / "stderr.txt");
    desktop->screenshot(pictures / "welcome.png");
    desktop->key(*welcome, "Escape");
    ASSERT_TRUE(eventually([&] { return desktop->windows().size() == 1; }, soon));
    // A tray that came late got no alert about a missing one.
    EXPECT_EQ(log().find("no system tray"), std::string::npos) << log();

    auto icon = desktop->waitForWindow(isTrayIcon, soon);
    ASSERT_TRUE(icon);
    // The icon's picture, once the icon stands out from the panel: the tray
    // shows the icon's window before it is painted, and until then it holds
    // only the panel, as steadily as a painted one.
    const auto readablePicture = [&](const std::string& name) {
      const fs::path file = pictures / name;
      int readable = 0;
      eventually(
          [&] {
            desktop->screenshot(file, icon);
            readable = readablePixels(file);
            return readable >= 40;
          },
          soon);
      return readable;
    };
    ASSERT_TRUE(
        eventually([&] { return log().find("[app] state: found: ") != std::string::npos; }, soon))
        << log();
    // Contained once its bridge serves.
    EXPECT_EQ(processStatus(app->pid(), "NoNewPrivs"), "1");
    EXPECT_EQ(processStatus(app->pid(), "Seccomp"), "2");
    EXPECT_GE(readablePicture("icon-found.png"), 40);
    const std::string found = desktop->settledPixels(*icon);

    // A slow download: the badge shows its percentage, and changes.
    auto download = std::async(std::launch::async,
                               [port] { return pageGet(port, "/sessions/a_0001.xrz", 30); });
    ASSERT_TRUE(eventually(
        [&] { return log().find("[app] state: downloading ") != std::string::npos; }, soon))
        << log();
    const std::string first = desktop->changedPixels(*icon, found);
    EXPECT_NE(first, found);
    EXPECT_GE(readablePicture("icon-downloading.png"), 40);
    EXPECT_TRUE(eventually([&] { return desktop->pixels(*icon) != first; }, soon));
    desktop->screenshot(pictures / "icon-downloading-later.png", icon);

    // A click opens the menu with the download's entries, beside the icon.
    std::optional<Window> menu;
    for (int attempt = 0; attempt < 3 && !menu; ++attempt) {
      desktop->click(icon->centreX(), icon->centreY());
      menu = desktop->waitForWindow([](const Window& w) { return !isTrayIcon(w); },
                                    milliseconds(3000));
    }
    ASSERT_TRUE(menu) << log();
    std::this_thread::sleep_for(milliseconds(300));
    desktop->screenshot(pictures / "menu.png", menu);
    desktop->screenshot(pictures / "desktop-with-menu.png");
    const bool overIcon = menu->x < icon->x + icon->width && icon->x < menu->x + menu->width &&
                          menu->y < icon->y + icon->height && icon->y < menu->y + menu->height;
    EXPECT_FALSE(overIcon) << "the menu covers the icon and its badge";
    const std::string text = log();
    const auto opened = text.rfind("[app] menu opened: ");
    ASSERT_NE(opened, std::string::npos) << text;
    const std::string entries = text.substr(opened, text.find('\n', opened) - opened);
    for (const std::string& entry :
         {std::string("menu opened: Downloading a_0001.xrz: "), std::string(" | Open "),
          std::string(
              " | Save New Sessions to Downloads | Stop Download | Save New Sessions When the "
              "MyChron's Wi-Fi Appears | Check the Connection… | "
              "--- | How to Install Vellastra… | Start at Login | Open Log | About Vellastra | "
              "--- | Quit Vellastra")}) {
      EXPECT_NE(entries.find(entry), std::string::npos) << entries;
    }

    // Ctrl+Q while the menu is open quits, and stops the download first.
    desktop->key(*menu, "ctrl+q");
    auto status = app->wait(soon);
    ASSERT_TRUE(status) << log();
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_NE(log().find("[serve] stop asked for"), std::string::npos) << log();
    EXPECT_NE(log().find("[app] quit"), std::string::npos) << log();
    EXPECT_FALSE(download.get().starts_with("HTTP/1.1 200 "));
  }
}

}  // namespace
}  // namespace vellastra::testing
