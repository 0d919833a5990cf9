// Downloads one 64 MiB session from the in-process simulator on loopback, once
// through DeviceConnection + fetch and once with a bare client that sends the
// same request bytes and reads each reply with the least possible work (the
// simplest client of bench_support.h). With one request outstanding at a
// time, that client is the ceiling.
//
// By default the simulator's threads run on one CPU and the client's on
// another: left to migrate, the wake-ups of a ping-pong on a virtual machine
// vary several-fold from run to run. "--one-cpu" puts everything on one CPU,
// where the figures show what each client costs in CPU time; "--spread" pins
// nothing. "ours" or "bare" runs only that client, for profiling.
//
//   fetch-bench [--one-cpu | --spread] [ours | bare]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/base/clock.h"
#include "core/link/device_connection.h"
#include "core/link/fetch.h"
#include "core/link/keepalive.h"
#include "core/link/message_layout.h"
#include "core/link/socket.h"
#include "core/link/stop_flag.h"
#include "sim/simulator.h"

namespace {

using namespace vellastra;
using bench::allowedCpus;
using bench::runOn;

constexpr std::size_t sessionSize = std::size_t{64} << 20;
constexpr int rounds = 5;
const std::string sessionName = "bench.xrz";
const std::string remoteName = std::string(remoteFolder) + sessionName;

std::size_t ourDownload(const LinkConfig& config, const Bytes& expected) {
  auto keepalive = std::make_shared<Keepalive>(config.deviceHost, config.keepalivePort,
                                               config.keepaliveInterval);
  keepalive->start();
  auto connection =
      std::make_shared<DeviceConnection>(config, keepalive, std::make_shared<StopFlag>());
  connection->open();
  TransferTrace trace;
  Bytes data;
  // As the bridge does, note the progress after every chunk.
  std::int64_t lastHeld = 0;
  Bytes result = fetch(*connection, remoteName, trace, data,
                       [&](std::int64_t held, std::int64_t) { lastHeld = held; });
  if (lastHeld != static_cast<std::int64_t>(result.size())) {
    throw std::runtime_error("progress did not reach the end");
  }
  connection->close();
  keepalive->stop();
  if (result != expected) throw std::runtime_error("the download differs from the session");
  return result.size();
}

// MiB per second of one download, whose byte count must be the session's.
template <class Download>
double rate(Download&& download) {
  const auto start = Clock::now();
  const std::size_t got = download();
  const double seconds = secondsSince(start);
  if (got != sessionSize) throw std::runtime_error("the download is not the session's size");
  return static_cast<double>(sessionSize) / seconds / (1 << 20);
}

enum class Placement { twoCpus, oneCpu, spread };

// Starts the simulator on its own CPU (its threads stay where they were
// started) and moves this thread to another; what was done, for the report.
std::string place(Placement placement, sim::Simulator& simulator) {
  const std::vector<int> cpus = allowedCpus();
  if (placement == Placement::spread || cpus.empty()) {
    simulator.start();
    return "on any CPU";
  }
  if (placement == Placement::oneCpu || cpus.size() < 2) {
    runOn({cpus[0]});
    simulator.start();
    return "all on CPU " + std::to_string(cpus[0]);
  }
  runOn({cpus[1]});
  simulator.start();
  runOn({cpus[0]});
  return "simulator on CPU " + std::to_string(cpus[1]) + ", client on CPU " +
         std::to_string(cpus[0]);
}

}  // namespace

int main(int argc, char** argv) {
  Placement placement = Placement::twoCpus;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--spread") {
      placement = Placement::spread;
    } else if (arg == "--one-cpu") {
      placement = Placement::oneCpu;
    } else {
      only = arg;
    }
  }
  try {
    const Bytes session = bench::patternBytes(sessionSize, 12345);
    sim::SimOptions options;
    options.quiet = true;
    options.chunkSize = 4096;
    sim::SimFile file;
    file.name = sessionName;
    file.bytes = session;
    sim::Simulator simulator(std::vector<sim::SimFile>{file}, options);
    const std::string placed = place(placement, simulator);

    LinkConfig config;
    config.deviceHost = "127.0.0.1";
    config.tcpPort = simulator.tcpPort();
    config.keepalivePort = simulator.udpPort();

    // Alternate the two so that a busy moment of the machine hits both alike.
    double ours = 0, bare = 0;
    for (int round = 0; round < rounds; ++round) {
      if (only != "ours") {
        bare = std::max(bare,
                        rate([&] { return bench::simplestDownload(config.tcpPort, remoteName); }));
      }
      if (only != "bare") {
        ours = std::max(ours, rate([&] { return ourDownload(config, session); }));
      }
    }
    std::printf("fetch 64 MiB in 4096-byte chunks over loopback, best of %d, %s\n", rounds,
                placed.c_str());
    std::printf("  bare client:              %8.1f MiB/s\n", bare);
    std::printf("  DeviceConnection + fetch: %8.1f MiB/s\n", ours);
    std::printf("  ratio:                    %8.3f (target >= 0.9)\n", ours / bare);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "fetch-bench: %s\n", error.what());
    return 1;
  }
}
