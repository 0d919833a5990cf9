// Idle cost of `vellastra --headless`: CPU time as a share of wall time,
// wake-ups per second and resident memory, with no logger reachable and with
// a simulated logger found. Beside them, for comparison, the same figures of
// application mode (the tray on Qt) on a virtual display (Xvfb, with the
// trayer panel when it is installed), and the proportional set size of each,
// which shares the libraries' pages among the processes that map them.
//
// Usage: idle-bench [SECONDS] [--agent PATH]
//   SECONDS  length of each measurement (default 60)
//   --agent  the vellastra executable (default: ../app/vellastra beside this
//            program's folder, or $VELLASTRA_AGENT)
// Targets: under 0.1% CPU and under 8 MiB resident in both headless cases;
// application mode has none.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/agent_process.h"
#include "core/base/clock.h"
#include "core/link/loopback_ports_testing.h"
#include "e2e/child_process_testing.h"
#include "sim/session_generator.h"
#include "sim/simulator.h"

namespace {

namespace fs = std::filesystem;
using vellastra::Clock;
using vellastra::freeLoopbackPort;
using vellastra::LoopbackPort;
using vellastra::secondsSince;
using vellastra::bench::defaultAgent;
using vellastra::bench::processCpuSeconds;
using vellastra::bench::readText;
using vellastra::bench::statusField;
using vellastra::testing::ChildProcess;

// Context switches of the threads alive now.
long contextSwitches(pid_t pid) {
  long total = 0;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::string status = readText(task.path() / "status");
    total += statusField(status, "voluntary_ctxt_switches") +
             statusField(status, "nonvoluntary_ctxt_switches");
  }
  return total;
}

struct Figures {
  double cpuShare = 0;  // per cent of wall time
  double wakeUpsPerSecond = 0;
  double peakMiB = 0;
  double residentMiB = 0;
  double proportionalMiB = 0;
};

// Headless mode, or application mode when `display` is given.
Figures measure(const std::string& agent, ChildProcess::Environment environment, double seconds,
                const std::optional<std::string>& display = std::nullopt) {
  std::vector<std::string> arguments = {agent, "--port", std::to_string(freeLoopbackPort())};
  if (display) {
    environment["DISPLAY"] = *display;
    environment["QT_QPA_PLATFORM"] = "xcb";
  } else {
    arguments.insert(arguments.begin() + 1, "--headless");
  }
  // The agent's log lines would break up the table.
  ChildProcess process(arguments, environment, std::nullopt, "/dev/null");
  // Settled: headless, the first state line, then the first few looks; the
  // tray application prints none, and is given a few seconds more.
  if (!display && !process.waitForPrefix("state: ", std::chrono::seconds(30))) {
    std::fprintf(stderr, "idle-bench: the agent printed no state line\n%s",
                 process.transcript().c_str());
    std::exit(1);
  }
  std::this_thread::sleep_for(std::chrono::seconds(display ? 8 : 3));

  pid_t pid = process.pid();
  double cpuBefore = processCpuSeconds(pid);
  long switchesBefore = contextSwitches(pid);
  auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  std::string status = readText("/proc/" + std::to_string(pid) + "/status");
  const std::string rollup = readText("/proc/" + std::to_string(pid) + "/smaps_rollup");
  rusage usage = process.kill();
  double wall = secondsSince(start);

  double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  long switches = usage.ru_nvcsw + usage.ru_nivcsw;
  Figures figures;
  figures.cpuShare = 100.0 * (cpu - cpuBefore) / wall;
  figures.wakeUpsPerSecond = static_cast<double>(switches - switchesBefore) / wall;
  figures.peakMiB = static_cast<double>(statusField(status, "VmHWM")) / 1024.0;
  figures.residentMiB = static_cast<double>(statusField(status, "VmRSS")) / 1024.0;
  figures.proportionalMiB = static_cast<double>(statusField(rollup, "Pss")) / 1024.0;
  return figures;
}

void print(const char* scenario, const Figures& f, bool judged = true) {
  bool met = f.cpuShare < 0.1 && f.peakMiB < 8.0;
  std::printf("%-26s %8.3f%% %10.2f %9.1f MiB %9.1f MiB %9.1f MiB  %s\n", scenario, f.cpuShare,
              f.wakeUpsPerSecond, f.peakMiB, f.residentMiB, f.proportionalMiB,
              !judged ? "(no target)"
              : met   ? "ok"
                      : "OVER TARGET");
}

// A virtual display for application mode, with a tray panel on it when
// trayer is installed; nothing when Xvfb is not.
class VirtualDisplay {
 public:
  static std::unique_ptr<VirtualDisplay> start() {
    auto display = std::unique_ptr<VirtualDisplay>(new VirtualDisplay);
    const auto xvfb = program("Xvfb");
    if (!xvfb) return nullptr;
    // Its complaints about display numbers in use while it looks for a free one
    // would break up the table.
    display->server_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{*xvfb, "-displayfd", "1", "-screen", "0", "640x480x24",
                                 "-nolisten", "tcp"},
        ChildProcess::Environment{}, std::nullopt, "/dev/null");
    const auto number = display->server_->readLine(std::chrono::seconds(10));
    if (!number) return nullptr;
    display->name_ = ":" + *number;
    if (const auto trayer = program("trayer")) {
      display->tray_ = std::make_unique<ChildProcess>(
          std::vector<std::string>{*trayer, "--edge", "top", "--align", "right"},
          ChildProcess::Environment{{"DISPLAY", display->name_}}, std::nullopt, "/dev/null");
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return display;
  }

  const std::string& name() const { return name_; }
  bool hasTray() const { return tray_ != nullptr; }

 private:
  VirtualDisplay() = default;

  static std::optional<std::string> program(const std::string& name) {
    for (const char* folder : {"/usr/bin", "/usr/local/bin"}) {
      const fs::path path = fs::path(folder) / name;
      if (fs::exists(path)) return path.string();
    }
    return std::nullopt;
  }

  std::unique_ptr<ChildProcess> server_;
  std::unique_ptr<ChildProcess> tray_;
  std::string name_;
};

// A home folder of its own for the tray application, so that it neither
// reads nor writes the user's settings.
struct ScratchHome {
  ScratchHome() {
    char pattern[] = "/tmp/idle-bench-home.XXXXXX";
    path = ::mkdtemp(pattern) ? pattern : "/tmp";
  }
  ~ScratchHome() {
    std::error_code ignored;
    if (path != "/tmp") fs::remove_all(path, ignored);
  }
  std::string path;
};

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each case's line as soon as it is measured
  double seconds = 60;
  std::string agent = vellastra::bench::defaultAgent(argv[0]);
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument == "--agent" && i + 1 < argc) {
      agent = argv[++i];
    } else if (double value = std::atof(argument.c_str()); value > 0) {
      seconds = value;
    } else {
      std::fprintf(stderr, "usage: idle-bench [SECONDS] [--agent PATH]\n");
      return 2;
    }
  }
  if (!fs::exists(agent)) {
    std::fprintf(stderr, "idle-bench: no agent at %s (build the vellastra target)\n",
                 agent.c_str());
    return 1;
  }

  std::printf("idle cost of vellastra --headless, %.0f s per case (%s)\n", seconds, agent.c_str());
  std::printf("%-26s %9s %10s %13s %13s %13s\n", "case", "cpu", "wake-ups/s", "peak rss", "rss",
              "pss");

  {
    const LoopbackPort closed;  // bound, never listening: nothing answers
    ChildProcess::Environment environment;
    environment["KARTSYNC_DEVICE"] = "127.0.0.1:" + std::to_string(closed.port());
    environment["KARTSYNC_KEEPALIVE_PORT"] = std::to_string(closed.port());
    print("no logger reachable", measure(agent, environment, seconds));
  }
  {
    vellastra::sim::SimOptions options;
    options.quiet = true;
    vellastra::sim::Simulator logger(vellastra::sim::generateSessions(8, 1), options);
    logger.start();
    ChildProcess::Environment environment;
    environment["KARTSYNC_DEVICE"] = "127.0.0.1:" + std::to_string(logger.tcpPort());
    environment["KARTSYNC_KEEPALIVE_PORT"] = std::to_string(logger.udpPort());
    print("simulator found", measure(agent, environment, seconds));
    if (const auto display = VirtualDisplay::start()) {
      const ScratchHome home;
      environment["HOME"] = home.path;
      environment["XDG_RUNTIME_DIR"] = home.path;
      print(display->hasTray() ? "application, Xvfb + tray" : "application, Xvfb",
            measure(agent, environment, seconds, display->name()), false);
    } else {
      std::printf("application mode: not measured, Xvfb is not installed\n");
    }
  }
  std::printf("targets: under 0.1%% CPU and under 8 MiB peak resident memory\n");
  return 0;
}
