// How the agent's memory grows with the work it is given: session lists of
// growing length through GET /sessions and `kartsync list --json`, and
// sessions of growing size served to one client. (The replies in flight for
// clients that never read are slow-reader-bench's.) Each case runs against a
// simulated logger in this process and a fresh agent (or kartsync) as a
// process of its own; the figures are the peak resident memory above the
// agent's idle size (VmHWM after the work, reset with clear_refs once the
// agent is warm) and the wall time.
//
// Usage: memory-growth-bench [--quick] [--agent PATH] [--kartsync PATH]
//   --quick   the smallest case of each kind only (a smoke run)
//   --agent   the vellastra executable (default: ../app/vellastra beside
//             this program's folder, or $VELLASTRA_AGENT)
//   --kartsync the kartsync executable (default: ../cli/kartsync beside it)
// Targets: a list's peak at most 4 times the list's bytes above idle (lists
// of 1 MiB or more); a session's at most 1.05 times the session above idle
// (sessions of 64 MiB or more: smaller figures are within the kernel's
// counting slack).

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/agent_process.h"
#include "bench/bench_support.h"
#include "core/base/clock.h"
#include "core/link/loopback_ports_testing.h"
#include "e2e/child_process_testing.h"
#include "sim/quiet_simulator_testing.h"
#include "sim/session_generator.h"
#include "sim/session_store.h"
#include "sim/sim_options.h"

namespace {

namespace fs = std::filesystem;
using namespace vellastra;
using namespace vellastra::bench;
using vellastra::testing::ChildProcess;

constexpr double mib = 1024.0 * 1024.0;
constexpr double listTarget = 4.0;
constexpr double sessionTarget = 1.05;

ChildProcess::Environment loggerEnvironment(const sim::Simulator& logger) {
  return {{"KARTSYNC_DEVICE", "127.0.0.1:" + std::to_string(logger.tcpPort())},
          {"KARTSYNC_KEEPALIVE_PORT", std::to_string(logger.udpPort())},
          {"KARTSYNC_RETRY_DELAY_MS", "50"}};
}

// Sends a GET as the page does and reads the reply to its end without
// keeping it; the reply's length, or nothing when it was not a 200.
std::optional<std::size_t> pageGetLength(std::uint16_t port, const std::string& path) {
  PlainConnection bridge(port);
  bridge.send(asBytes("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                      "\r\nOrigin: http://localhost:5173\r\n\r\n"));
  std::string head;
  std::size_t total = 0;
  for (ByteView piece = bridge.anything(); !piece.empty(); piece = bridge.anything()) {
    if (head.size() < 64)
      head.append(piece.begin(), piece.begin() + std::min<std::size_t>(piece.size(), 64));
    total += piece.size();
  }
  if (!head.starts_with("HTTP/1.1 200 ")) return std::nullopt;
  return total;
}

// The agent in headless mode, warmed up by one small download so that the
// threads and buffers of any use of the logger count as idle.
class Agent {
 public:
  Agent(const std::string& path, const sim::Simulator& logger, const std::string& warmUp)
      : port_(freeLoopbackPort()),
        process_({path, "--headless", "--port", std::to_string(port_)}, loggerEnvironment(logger),
                 std::nullopt, "/dev/null") {
    if (!process_.waitForPrefix("state: found", std::chrono::seconds(30))) {
      throw std::runtime_error("the agent did not find the simulator:\n" + process_.transcript());
    }
    reader_ = std::make_unique<OutputReader>(process_);
    if (!pageGetLength(port_, warmUp)) throw std::runtime_error("the warm-up download failed");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    idleMiB_ = residentMiB(process_.pid());
    // From here VmHWM is the peak since now.
    std::ofstream(procPath("clear_refs")) << "5";
  }

  std::uint16_t port() const { return port_; }
  double idleMiB() const { return idleMiB_; }
  double peakAboveIdleMiB() const { return residentMiB(process_.pid(), "VmHWM") - idleMiB_; }

 private:
  std::string procPath(const std::string& name) const {
    return "/proc/" + std::to_string(process_.pid()) + "/" + name;
  }

  std::uint16_t port_;
  ChildProcess process_;
  std::unique_ptr<OutputReader> reader_;
  double idleMiB_ = 0;
};

// `count` sessions of 16 bytes each, described as the generator describes
// sessions, so that the rows are as long as real ones.
std::vector<sim::SimFile> listedSessions(std::size_t count) {
  const std::vector<sim::SimFile> described = sim::generateSessions(64, 7, {4096});
  std::vector<sim::SimFile> files;
  files.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    sim::SimFile file = described[i % described.size()];
    char name[32];
    std::snprintf(name, sizeof name, "a_%06zu.xrz", i + 1);
    file.name = name;
    file.bytes = patternBytes(16, static_cast<std::uint32_t>(i));
    files.push_back(std::move(file));
  }
  return files;
}

// The list's text as the simulator sends it.
std::size_t listBytes(const std::vector<sim::SimFile>& files) {
  const sim::SimOptions options;
  return sim::SessionStore(files).listText(options.listHeader, !options.listWithoutSizes).size();
}

struct Peak {
  double seconds = 0;
  double aboveIdleMiB = 0;
};

// kartsync list --json, its output thrown away: its peak resident memory,
// read from /proc while it runs (the peak only grows, so the last reading is
// the peak once the list has been turned into JSON), above the same command's
// against a one-row list. Not the child's maxrss: that counts what the forked
// copy of this process held before the exec.
Peak kartsyncList(const std::string& kartsync, const sim::Simulator& logger) {
  const auto start = Clock::now();
  ChildProcess process({"/bin/sh", "-c", "exec \"$0\" list --json >/dev/null", kartsync},
                       loggerEnvironment(logger), std::nullopt, "/dev/null");
  const std::string status = "/proc/" + std::to_string(process.pid()) + "/status";
  long peakKiB = 0;
  for (bool started = false;;) {
    const std::string text = readText(status);
    // Before the exec it is still a copy of this process, with its size.
    started = started || text.starts_with("Name:\tkartsync");
    const long now = statusField(text, "VmHWM");
    if (started && now == 0) break;  // exited: no memory any more
    if (started) peakKiB = std::max(peakKiB, now);
    if (secondsSince(start) > 300) throw std::runtime_error("kartsync list --json did not end");
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const double seconds = secondsSince(start);
  const auto exit = process.wait(std::chrono::seconds(30));
  if (!exit || !WIFEXITED(*exit) || WEXITSTATUS(*exit) != 0) {
    throw std::runtime_error("kartsync list --json failed");
  }
  return {seconds, static_cast<double>(peakKiB) / 1024.0};
}

bool lists(const std::string& agentPath, const std::string& kartsync, bool quick) {
  std::printf("\nsession lists through GET /sessions and kartsync list --json\n");
  std::printf("  %8s %11s | %9s %12s %7s | %9s %12s %7s\n", "rows", "list", "/sessions",
              "peak > idle", "x list", "kartsync", "peak > idle", "x list");
  double kartsyncIdle = 0;
  {
    const auto logger = sim::startQuietSimulator(listedSessions(1));
    kartsyncIdle = kartsyncList(kartsync, *logger).aboveIdleMiB;
  }
  bool met = true;
  std::vector<std::size_t> counts = {1000};
  if (!quick) counts = {1000, 20000, 200000};
  for (const std::size_t count : counts) {
    const auto files = listedSessions(count);
    const double bytesMiB = static_cast<double>(listBytes(files)) / mib;
    const auto logger = sim::startQuietSimulator(files);
    Agent agent(agentPath, *logger, "/sessions/a_000001.xrz");
    const auto start = Clock::now();
    if (!pageGetLength(agent.port(), "/sessions")) throw std::runtime_error("/sessions failed");
    const Peak bridge{secondsSince(start), agent.peakAboveIdleMiB()};
    Peak cli = kartsyncList(kartsync, *logger);
    cli.aboveIdleMiB -= kartsyncIdle;
    const double bridgeTimes = bridge.aboveIdleMiB / bytesMiB,
                 cliTimes = cli.aboveIdleMiB / bytesMiB;
    std::printf("  %8zu %7.2f MiB | %7.2f s %8.1f MiB %7.2f | %7.2f s %8.1f MiB %7.2f\n", count,
                bytesMiB, bridge.seconds, bridge.aboveIdleMiB, bridgeTimes, cli.seconds,
                cli.aboveIdleMiB, cliTimes);
    // A short list's peak is the size of the process's pages, not the list's.
    if (bytesMiB >= 1) met = met && bridgeTimes <= listTarget && cliTimes <= listTarget;
  }
  std::printf("  target: at most %.0f times the list's bytes above idle (lists of 1 MiB or more)\n",
              listTarget);
  return met;
}

bool sessions(const std::string& agentPath, bool quick) {
  std::printf("\nsessions served to one client\n");
  std::printf("  %8s | %9s %12s %10s\n", "session", "time", "peak > idle", "x session");
  bool met = true;
  std::vector<std::int64_t> sizes = {1};
  if (!quick) sizes = {1, 64, 512};
  for (const std::int64_t sizeMiB : sizes) {
    sim::SimFile small;
    small.name = "a_000001.xrz";
    small.bytes = patternBytes(4096, 1);
    sim::SimFile session;
    session.name = "a_000002.xrz";
    session.bytes = patternBytes(static_cast<std::size_t>(sizeMiB) << 20, 2);
    const auto logger = sim::startQuietSimulator({small, session});
    Agent agent(agentPath, *logger, "/sessions/a_000001.xrz");
    const auto start = Clock::now();
    const auto length = pageGetLength(agent.port(), "/sessions/a_000002.xrz");
    const double seconds = secondsSince(start);
    if (!length) throw std::runtime_error("the session's download failed");
    const double times = agent.peakAboveIdleMiB() / static_cast<double>(sizeMiB);
    std::printf("  %4lld MiB | %7.2f s %8.1f MiB %10.3f\n", static_cast<long long>(sizeMiB),
                seconds, agent.peakAboveIdleMiB(), times);
    // The kernel counts each thread's resident pages in batches of up to 64
    // before they show in VmRSS and VmHWM, so a figure is good to a few
    // hundred KiB: too coarse to judge a 1 MiB session by 5 %.
    if (sizeMiB >= 64) met = met && times <= sessionTarget;
  }
  std::printf("  target: at most %.2f times the session above idle (sessions of 64 MiB or more)\n",
              sessionTarget);
  return met;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::string agent = defaultAgent(argv[0]);
  std::string kartsync =
      (fs::path(agent).parent_path().parent_path() / "cli" / "kartsync").string();
  bool quick = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--quick") {
      quick = true;
    } else if (argument == "--agent" && i + 1 < argc) {
      agent = argv[++i];
    } else if (argument == "--kartsync" && i + 1 < argc) {
      kartsync = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: memory-growth-bench [--quick] [--agent PATH] [--kartsync PATH]\n");
      return 2;
    }
  }
  for (const std::string& program : {agent, kartsync}) {
    if (!fs::exists(program)) {
      std::fprintf(stderr, "memory-growth-bench: no program at %s\n", program.c_str());
      return 1;
    }
  }
  std::printf("memory that follows the work: %s and %s\n", agent.c_str(), kartsync.c_str());
  try {
    bool met = lists(agent, kartsync, quick);
    met = sessions(agent, quick) && met;
    std::printf("\n%s\n", met ? "targets met" : "TARGETS MISSED");
    return met ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "memory-growth-bench: %s\n", error.what());
    return 1;
  }
}
