// Resident memory of `vellastra --headless` while pages that never read hold
// replies open: each client asks for the same session and then reads nothing,
// so its reply waits in the bridge until the send limit. Replies of one
// session share one buffer, so the peak stays near one session and the one
// download under way, however many such clients there are.
//
// Usage: slow-reader-bench [--clients N] [--mib N] [--agent PATH]
//   --clients  clients that ask and never read (default 30)
//   --mib      size of the session in MiB (default 16)
//   --agent    the vellastra executable (default: ../app/vellastra beside
//              this program's folder, or $VELLASTRA_AGENT)
// Target: the agent's peak stays within 64 MiB of its idle size.

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/agent_process.h"
#include "bench/bench_support.h"
#include "core/link/loopback_ports_testing.h"
#include "core/link/socket.h"
#include "e2e/child_process_testing.h"
#include "e2e/e2e_testing.h"
#include "sim/quiet_simulator_testing.h"
#include "sim/session_generator.h"

namespace {

namespace fs = std::filesystem;
using vellastra::freeLoopbackPort;
using vellastra::testing::ChildProcess;

constexpr double targetGrowthMiB = 64;

struct Settings {
  int clients = 30;
  int mib = 16;
  std::string agent;
};

bool parse(int argc, char** argv, Settings& settings) {
  settings.agent = vellastra::bench::defaultAgent(argv[0]);
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--clients") {
      settings.clients = std::atoi(argv[i + 1]);
    } else if (option == "--mib") {
      settings.mib = std::atoi(argv[i + 1]);
    } else if (option == "--agent") {
      settings.agent = argv[i + 1];
    } else {
      return false;
    }
  }
  return argc % 2 == 1 && settings.clients > 0 && settings.mib > 0;
}

// A page that sends its request and then reads nothing, with a receive buffer
// as small as the system allows so that the reply stays in the agent.
vellastra::TCPSocket neverReading(std::uint16_t port, const std::string& path) {
  vellastra::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int small = 4096;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  const sockaddr_in address = vellastra::socketAddress("127.0.0.1", port);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    std::fprintf(stderr, "slow-reader-bench: connect failed\n");
    std::_Exit(1);
  }
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
  vellastra::TCPSocket socket(std::move(fd));
  const std::string request = "GET " + path +
                              " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nOrigin: http://localhost:5173\r\nConnection: close\r\n\r\n";
  socket.send(vellastra::asBytes(request), 5.0);
  return socket;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Settings settings;
  if (!parse(argc, argv, settings)) {
    std::fprintf(stderr, "usage: slow-reader-bench [--clients N] [--mib N] [--agent PATH]\n");
    return 2;
  }
  if (!fs::exists(settings.agent)) {
    std::fprintf(stderr, "slow-reader-bench: no agent at %s (build the vellastra target)\n",
                 settings.agent.c_str());
    return 1;
  }

  const auto files = vellastra::sim::generateSessions(
      1, 9, {static_cast<std::int64_t>(settings.mib) * 1024 * 1024});
  const auto logger = vellastra::sim::startQuietSimulator(files);
  const std::uint16_t port = freeLoopbackPort();
  ChildProcess agent({settings.agent, "--headless", "--port", std::to_string(port)},
                     {{"KARTSYNC_DEVICE", "127.0.0.1:" + std::to_string(logger->tcpPort())},
                      {"KARTSYNC_KEEPALIVE_PORT", std::to_string(logger->udpPort())},
                      {"KARTSYNC_RETRY_DELAY_MS", "50"}},
                     std::nullopt, "/dev/null");
  if (!agent.waitForPrefix("ready:", std::chrono::seconds(30))) {
    std::fprintf(stderr, "slow-reader-bench: the agent did not start\n%s",
                 agent.transcript().c_str());
    return 1;
  }
  const vellastra::bench::OutputReader reader(agent);
  vellastra::testing::pageGet(port, "/status");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double idle = vellastra::bench::residentMiB(agent.pid());
  const double idlePeak = vellastra::bench::residentMiB(agent.pid(), "VmHWM");

  // Every client's download comes from the logger in turn; the reply of each
  // then waits for a reader that never comes.
  const auto started = std::chrono::steady_clock::now();
  std::vector<vellastra::TCPSocket> pages;
  for (int i = 0; i < settings.clients; ++i) {
    pages.push_back(neverReading(port, "/sessions/" + files[0].name));
  }
  const auto served = [&] {
    std::int64_t downloads = 0;
    for (const std::string& name : logger->fileRequests()) downloads += name.empty() ? 0 : 1;
    return downloads;
  };
  while (served() < settings.clients) {
    if (std::chrono::steady_clock::now() - started > std::chrono::seconds(50)) {
      std::fprintf(stderr, "slow-reader-bench: only %lld of %d downloads within 50 s\n",
                   static_cast<long long>(served()), settings.clients);
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The last download turns into a waiting reply.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const double resident = vellastra::bench::residentMiB(agent.pid());
  const double peak = vellastra::bench::residentMiB(agent.pid(), "VmHWM");
  pages.clear();

  std::printf("vellastra --headless, %d clients asking for one %d MiB session and never reading\n",
              settings.clients, settings.mib);
  std::printf("idle:                    %8.1f MiB (peak so far %.1f MiB)\n", idle, idlePeak);
  std::printf("all replies waiting:     %8.1f MiB\n", resident);
  std::printf("peak:                    %8.1f MiB, %.1f MiB above idle\n", peak, peak - idle);
  const bool met = peak - idle < targetGrowthMiB;
  std::printf("target: under %.0f MiB above idle: %s\n", targetGrowthMiB,
              met ? "ok" : "OVER TARGET");
  return met ? 0 : 1;
}
