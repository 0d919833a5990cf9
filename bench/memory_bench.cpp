// Resident memory of `vellastra --headless` after rounds of concurrent session
// downloads through its bridge, from a simulated logger in this process. The
// bridge serves each download on a thread of its own; what the allocator
// keeps of their buffers once they are done shows in the agent's size.
//
// Usage: memory-bench [--rounds N] [--concurrent N] [--agent PATH]
//   --rounds      rounds of downloads (default 5)
//   --concurrent  downloads asked for at once in each round (default 12)
//   --agent       the vellastra executable (default: ../app/vellastra beside
//                 this program's folder, or $VELLASTRA_AGENT)
// Target: after each round the agent is back within 16 MiB of its idle size.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "bench/agent_process.h"
#include "core/link/loopback_ports_testing.h"
#include "e2e/child_process_testing.h"
#include "e2e/e2e_testing.h"
#include "sim/quiet_simulator_testing.h"
#include "sim/session_generator.h"

namespace {

namespace fs = std::filesystem;
using vellastra::freeLoopbackPort;
using vellastra::testing::ChildProcess;

constexpr double targetGrowthMiB = 16;

struct Settings {
  int rounds = 5;
  int concurrent = 12;
  std::string agent;
};

bool parse(int argc, char** argv, Settings& settings) {
  settings.agent = vellastra::bench::defaultAgent(argv[0]);
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--rounds") {
      settings.rounds = std::atoi(argv[i + 1]);
    } else if (option == "--concurrent") {
      settings.concurrent = std::atoi(argv[i + 1]);
    } else if (option == "--agent") {
      settings.agent = argv[i + 1];
    } else {
      return false;
    }
  }
  return argc % 2 == 1 && settings.rounds > 0 && settings.concurrent > 0;
}

// One round: every session at once; false when a download came back wrong.
bool downloadAll(std::uint16_t port, const std::vector<vellastra::sim::SimFile>& files) {
  std::vector<std::future<bool>> downloads;
  for (const auto& file : files) {
    downloads.push_back(std::async(std::launch::async, [port, &file] {
      const std::string body = vellastra::testing::body(
          vellastra::testing::pageGet(port, "/sessions/" + file.name, 300));
      return body == vellastra::testing::text(file.bytes);
    }));
  }
  bool whole = true;
  for (auto& download : downloads) whole = download.get() && whole;
  return whole;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Settings settings;
  if (!parse(argc, argv, settings)) {
    std::fprintf(stderr, "usage: memory-bench [--rounds N] [--concurrent N] [--agent PATH]\n");
    return 2;
  }
  if (!fs::exists(settings.agent)) {
    std::fprintf(stderr, "memory-bench: no agent at %s (build the vellastra target)\n",
                 settings.agent.c_str());
    return 1;
  }

  // Sessions of 2 to 8 MiB, one per download of a round.
  const auto files = vellastra::sim::generateSessions(static_cast<std::size_t>(settings.concurrent),
                                                      5, {2 << 20, 4 << 20, 6 << 20, 8 << 20});
  const auto logger = vellastra::sim::startQuietSimulator(files);
  const std::uint16_t port = freeLoopbackPort();
  ChildProcess agent({settings.agent, "--headless", "--port", std::to_string(port)},
                     {{"KARTSYNC_DEVICE", "127.0.0.1:" + std::to_string(logger->tcpPort())},
                      {"KARTSYNC_KEEPALIVE_PORT", std::to_string(logger->udpPort())},
                      {"KARTSYNC_RETRY_DELAY_MS", "50"}},
                     std::nullopt, "/dev/null");
  if (!agent.waitForPrefix("ready:", std::chrono::seconds(30))) {
    std::fprintf(stderr, "memory-bench: the agent did not start\n%s", agent.transcript().c_str());
    return 1;
  }
  const vellastra::bench::OutputReader reader(agent);
  vellastra::testing::pageGet(port, "/status");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double idle = vellastra::bench::residentMiB(agent.pid());

  std::printf(
      "resident memory of vellastra --headless, %d downloads of 2-8 MiB at once per round\n",
      settings.concurrent);
  std::printf("%-8s %12s %12s\n", "round", "rss", "peak rss");
  std::printf("%-8s %8.1f MiB %8.1f MiB\n", "idle", idle,
              vellastra::bench::residentMiB(agent.pid(), "VmHWM"));
  double worst = idle;
  for (int round = 1; round <= settings.rounds; ++round) {
    if (!downloadAll(port, files)) {
      std::fprintf(stderr, "memory-bench: a download in round %d did not arrive whole\n", round);
      std::_Exit(1);
    }
    // The connection threads end just after their replies.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double resident = vellastra::bench::residentMiB(agent.pid());
    worst = std::max(worst, resident);
    std::printf("%-8d %8.1f MiB %8.1f MiB\n", round, resident,
                vellastra::bench::residentMiB(agent.pid(), "VmHWM"));
  }
  const bool met = worst - idle <= targetGrowthMiB;
  std::printf("largest size after a round: %.1f MiB, %.1f MiB above idle: %s\n", worst,
              worst - idle, met ? "ok" : "OVER TARGET");
  return met ? 0 : 1;
}
