// Two figures of the website bridge, against the in-process simulator on
// loopback:
//
// 1. Peak resident memory of a bridge process while it serves one 256 MiB
//    session. The bridge runs in a fresh child process (this program started
//    again with "--serve"), so that neither the simulator's copy of the file
//    nor anything else of this process counts; the page's side reads the
//    reply here and throws it away. Target: at most 1.15 x the file size +
//    16 MiB.
// 2. GET /status latency with a cached sighting: one connection per request,
//    median and 99th percentile over 10,000 requests.
//
//   bridge-bench            both figures
//   bridge-bench --serve TCP UDP   (internal) the bridge process of figure 1

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/base/log.h"
#include "core/bridge/bridge_server.h"
#include "core/gate/logger_gate.h"
#include "core/link/link_config.h"
#include "core/link/socket.h"
#include "core/link/socket_error.h"
#include "sim/simulator.h"

namespace {

using namespace vellastra;

constexpr std::int64_t sessionSize = std::int64_t{256} << 20;
constexpr int statusRequests = 10000;
constexpr double mib = 1024.0 * 1024.0;
const std::string origin = "http://localhost:5173";

LinkConfig loggerAt(std::uint16_t tcpPort, std::uint16_t udpPort) {
  LinkConfig config;
  config.setDevice("127.0.0.1:" + std::to_string(tcpPort));
  config.keepalivePort = udpPort;
  return config;
}

std::string getRequest(std::uint16_t port, const std::string& path) {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nOrigin: " + origin + "\r\n\r\n";
}

// Sends the request and reads the reply to its end, keeping only its head and
// the number of bytes. Returns (head, total bytes).
std::pair<std::string, std::int64_t> fetchDiscarding(std::uint16_t port, const std::string& path) {
  TCPSocket socket = TCPSocket::connect("127.0.0.1", port, 5.0);
  socket.send(asBytes(getRequest(port, path)), 5.0);
  std::string head;
  std::int64_t total = 0;
  for (;;) {
    Bytes piece;
    try {
      piece = socket.receive(1 << 20, 120.0);
    } catch (const SocketError& error) {
      if (error.kind() == SocketError::Case::closed) break;
      throw;
    }
    if (head.size() < 4096)
      head.append(piece.begin(), piece.begin() + std::min<std::size_t>(piece.size(), 4096));
    total += static_cast<std::int64_t>(piece.size());
  }
  return {head.substr(0, head.find("\r\n\r\n")), total};
}

// The child: a bridge in front of the simulator, until its input closes.
int serve(std::uint16_t tcpPort, std::uint16_t udpPort) {
  auto server =
      std::make_shared<BridgeServer>(0, std::make_shared<LoggerGate>(loggerAt(tcpPort, udpPort)));
  server->start();
  std::printf("%u\n", static_cast<unsigned>(server->port()));
  std::fflush(stdout);
  char scrap[64];
  while (::read(STDIN_FILENO, scrap, sizeof scrap) > 0) {
  }
  return 0;
}

struct Child {
  pid_t pid = -1;
  int input = -1;  // closing it ends the child
  std::uint16_t port = 0;
};

Child startBridgeProcess(const char* self, const sim::Simulator& sim) {
  int toChild[2], fromChild[2];
  if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) throw std::runtime_error("pipe failed");
  const std::string tcp = std::to_string(sim.tcpPort()), udp = std::to_string(sim.udpPort());
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(toChild[0], STDIN_FILENO);
    ::dup2(fromChild[1], STDOUT_FILENO);
    for (const int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) ::close(fd);
    ::execl(self, self, "--serve", tcp.c_str(), udp.c_str(), static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  ::close(toChild[0]);
  ::close(fromChild[1]);
  char line[32] = {};
  const ssize_t n = ::read(fromChild[0], line, sizeof line - 1);
  ::close(fromChild[0]);
  if (n <= 0) throw std::runtime_error("the bridge process did not start");
  return {pid, toChild[1], static_cast<std::uint16_t>(std::atoi(line))};
}

double childPeakMiB(Child& child) {
  ::close(child.input);
  int status = 0;
  rusage usage{};
  if (::wait4(child.pid, &status, 0, &usage) != child.pid) throw std::runtime_error("wait4 failed");
  return static_cast<double>(usage.ru_maxrss) * 1024.0 / mib;  // ru_maxrss is in KiB on Linux
}

bool measureMemory(const char* self) {
  std::vector<sim::SimFile> files(1);
  files[0].name = "a_0001.xrz";
  files[0].bytes = bench::patternBytes(static_cast<std::size_t>(sessionSize), 2024);
  sim::SimOptions options;
  options.quiet = true;
  sim::Simulator sim(std::move(files), options);
  sim.start();

  Child child = startBridgeProcess(self, sim);
  const auto began = std::chrono::steady_clock::now();
  const auto [head, total] = fetchDiscarding(child.port, "/sessions/a_0001.xrz");
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  const double peak = childPeakMiB(child);

  const std::int64_t body = total - static_cast<std::int64_t>(head.size()) - 4;
  if (!head.starts_with("HTTP/1.1 200 ") || body != sessionSize) {
    std::printf("session download FAILED: %s (%lld body bytes)\n",
                head.substr(0, head.find('\r')).c_str(), static_cast<long long>(body));
    return false;
  }
  const double size = static_cast<double>(sessionSize) / mib;
  const double target = 1.15 * size + 16;
  std::printf(
      "serving one %.0f MiB session (%.1f s): peak RSS %.1f MiB = %.3f x the file size "
      "(target <= %.1f MiB): %s\n",
      size, seconds, peak, peak / size, target, peak <= target ? "ok" : "OVER");
  return peak <= target;
}

bool measureStatusLatency() {
  sim::SimOptions options;
  options.quiet = true;
  sim::Simulator sim(std::vector<sim::SimFile>{}, options);
  sim.start();
  BridgeTimings timings;
  timings.statusMaxAge = 1e9;  // the sighting stays cached for the whole run
  auto gate = std::make_shared<LoggerGate>(loggerAt(sim.tcpPort(), sim.udpPort()));
  auto server = std::make_shared<BridgeServer>(0, gate, timings);
  server->start();
  const std::uint16_t port = server->port();
  fetchDiscarding(port, "/status");  // fills the cache

  std::vector<double> micros;
  micros.reserve(statusRequests);
  for (int i = 0; i < statusRequests; ++i) {
    const auto began = std::chrono::steady_clock::now();
    const auto [head, total] = fetchDiscarding(port, "/status");
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - began)
            .count());
    if (!head.starts_with("HTTP/1.1 200 ")) {
      std::printf("GET /status FAILED: %s\n", head.c_str());
      return false;
    }
  }
  std::sort(micros.begin(), micros.end());
  std::printf("GET /status with a cached sighting over %d requests: median %.0f us, p99 %.0f us\n",
              statusRequests, micros[micros.size() / 2], micros[micros.size() * 99 / 100]);
  while (server->openConnections() > 0) ::usleep(1000);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--serve")
    return serve(static_cast<std::uint16_t>(std::atoi(argv[2])),
                 static_cast<std::uint16_t>(std::atoi(argv[3])));
  Log::verbose = false;
  bool ok = true;
  try {
    ok = measureMemory("/proc/self/exe") && ok;
    ok = measureStatusLatency() && ok;
  } catch (const std::exception& error) {
    std::printf("bridge-bench failed: %s\n", error.what());
    return 1;
  }
  return ok ? 0 : 1;
}
