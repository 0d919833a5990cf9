#pragma once

// For the tray application's tests: the real executable in a scratch home,
// run the way a desktop session runs it, and the small tools around it.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/base/unique_fd.h"
#include "e2e/child_process_testing.h"
#include "e2e/e2e_testing.h"
#include "sim/simulator.h"

namespace vellastra::testing {

namespace tray_testing {
namespace fs = std::filesystem;
using std::chrono::milliseconds;
}  // namespace tray_testing
using namespace tray_testing;

inline std::string readText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::size_t count(const std::string& text, const std::string& part) {
  std::size_t found = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
  return found;
}

inline bool eventually(const std::function<bool()>& condition, milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(50));
  }
  return true;
}

// Virtual displays started at the same moment can spoil each other: one
// that finds a display number taken may clear what the other has just set
// up there, and a client then cannot open the display it was told of. So
// the tests that start a display server (an X server, or a shell with its
// own) start theirs one at a time, under this lock; a start that waits past
// the bound holds nothing.
class DisplayStartingAlone {
 public:
  explicit DisplayStartingAlone(milliseconds limit = milliseconds(60000))
      : fd_(::open((fs::temp_directory_path() / "vellastra-virtual-display.lock").c_str(),
                   O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
    held_ = fd_ && eventually([&] { return ::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0; }, limit);
  }
  bool held() const { return held_; }

 private:
  UniqueFd fd_;
  bool held_ = false;
};

// A program on the PATH, or nothing.
inline std::optional<fs::path> program(const std::string& name) {
  std::istringstream path(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(path, folder, ':')) {
    fs::path candidate = fs::path(folder) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// Runs a short command to its end; its standard output, or nothing when it
// failed or did not end in time.
inline std::optional<std::string> run(std::vector<std::string> arguments,
                                      const ChildProcess::Environment& environment = {}) {
  auto found = program(arguments[0]);
  if (!found) return std::nullopt;
  arguments[0] = found->string();
  ChildProcess command(arguments, environment);
  std::string output;
  while (auto line = command.readLine(milliseconds(5000))) output += *line + "\n";
  auto status = command.wait(milliseconds(5000));
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return std::nullopt;
  return output;
}

// An X server of the test's own (Xvfb), started alone and kept only once a
// client can open it. A display server of some other program may still take
// the number at the same moment; the display is then started again on
// another one, as a port found taken is.
class VirtualDisplay {
 public:
  // Nothing when it did not start. `screen`: "WIDTHxHEIGHTxDEPTH".
  static std::unique_ptr<VirtualDisplay> start(const std::string& screen = "640x480x24") {
    const DisplayStartingAlone alone;
    if (!alone.held()) return nullptr;
    for (int attempt = 0; attempt < 3; ++attempt) {
      std::unique_ptr<VirtualDisplay> display(new VirtualDisplay);
      display->server_ = std::make_unique<ChildProcess>(
          std::vector<std::string>{program("Xvfb")->string(), "-displayfd", "1", "-screen", "0",
                                   screen, "-nolisten", "tcp"});
      auto number = display->server_->readLine(soon);
      if (!number) continue;
      display->name_ = ":" + *number;
      if (eventually(
              [&] {
                return run({"xdotool", "getdisplaygeometry"}, display->environment()).has_value();
              },
              milliseconds(5000))) {
        return display;
      }
    }
    return nullptr;
  }
  // Asked to end, the server removes its socket and lock file.
  ~VirtualDisplay() {
    server_->signal(SIGTERM);
    server_->wait(milliseconds(5000));
  }

  // What a program on this display needs.
  ChildProcess::Environment environment() const {
    return {{"DISPLAY", name_}, {"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_DISPLAY", ""}};
  }

 private:
  VirtualDisplay() = default;
  std::unique_ptr<ChildProcess> server_;
  std::string name_;
};

// A bus of its own: its address, once it listens.
inline std::unique_ptr<ChildProcess> startBus(const fs::path& config,
                                              const ChildProcess::Environment& env,
                                              std::string& address) {
  auto bus = std::make_unique<ChildProcess>(
      std::vector<std::string>{program("dbus-daemon")->string(), "--config-file=" + config.string(),
                               "--nofork", "--nopidfile", "--print-address=1"},
      env, std::nullopt, "/dev/null");
  address = bus->readLine(soon).value_or("");
  return bus;
}

inline std::string busConfig(const std::string& type, const std::string& listen,
                             const std::string& services) {
  return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
         "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig><type>" +
         type + "</type><listen>" + listen + "</listen>" + services +
         "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
         "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
         "</policy></busconfig>\n";
}

// A scratch home with the folders of the XDG rules, the runtime one private.
class ScratchHome {
 public:
  explicit ScratchHome(const std::string& name) : folder_(name) {
    fs::create_directories(runtime());
    ::chmod(runtime().c_str(), 0700);
  }
  fs::path path() const { return folder_.path(); }
  fs::path runtime() const { return path() / "runtime"; }
  fs::path logFile() const { return path() / ".local" / "state" / "vellastra" / "Vellastra.log"; }
  ChildProcess::Environment environment() const {
    return {{"HOME", path().string()},
            {"XDG_RUNTIME_DIR", runtime().string()},
            {"XDG_CONFIG_HOME", ""},
            {"XDG_STATE_HOME", ""},
            // Never the user's own session bus, nor one started for us, nor
            // the system's NetworkManager.
            {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
            {"DBUS_SYSTEM_BUS_ADDRESS", "disabled:"}};
  }

 private:
  ScratchFolder folder_;
};

// The agent in application mode against the logger on these ports, on its
// own free bridge port; `desktop` adds to (or overrides) the scratch home's
// environment.
inline std::unique_ptr<ChildProcess> startTrayApp(const ScratchHome& home, std::uint16_t tcpPort,
                                                  std::uint16_t udpPort, std::uint16_t port,
                                                  const ChildProcess::Environment& desktop) {
  ChildProcess::Environment environment = home.environment();
  environment["KARTSYNC_DEVICE"] = "127.0.0.1:" + std::to_string(tcpPort);
  environment["KARTSYNC_KEEPALIVE_PORT"] = std::to_string(udpPort);
  environment["KARTSYNC_TIMEOUT_MS"] = "3000";
  environment["KARTSYNC_RETRY_DELAY_MS"] = "50";
  for (const auto& [name, value] : desktop) environment[name] = value;
  return std::make_unique<ChildProcess>(
      std::vector<std::string>{VELLASTRA_AGENT_PATH, "--port", std::to_string(port), "-v"},
      environment, std::nullopt, (home.path() / "stderr.txt").string());
}

inline std::unique_ptr<ChildProcess> startTrayApp(const ScratchHome& home,
                                                  const sim::Simulator& logger, std::uint16_t port,
                                                  const ChildProcess::Environment& desktop) {
  return startTrayApp(home, logger.tcpPort(), logger.udpPort(), port, desktop);
}

}  // namespace vellastra::testing
