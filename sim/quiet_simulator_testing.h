#pragma once

// For tests and benchmarks: a simulator that is already serving on loopback
// and keeps its log lines to itself.

#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "core/link/loopback_ports_testing.h"
#include "sim/sim_file.h"
#include "sim/sim_options.h"
#include "sim/simulator.h"

namespace vellastra::sim {

inline std::unique_ptr<Simulator> startQuietSimulator(std::vector<SimFile> files,
                                                      SimOptions options = {}) {
  options.quiet = true;
  auto simulator = std::make_unique<Simulator>(std::move(files), std::move(options));
  simulator->start();
  return simulator;
}

// The same on ports from freeLoopbackPort where `options` leave them to the
// system, for a test that stops the simulator and starts one again on its
// ports, or that counts on nothing answering there once it has stopped: no
// socket bound to port 0 can take them meanwhile. A port that another test
// takes between its pick and the simulator's bind is picked anew.
inline std::unique_ptr<Simulator> startQuietSimulatorOnFreePorts(const std::vector<SimFile>& files,
                                                                 SimOptions options = {}) {
  const bool pickTcp = options.tcpPort == 0, pickUdp = options.udpPort == 0;
  for (int attempt = 1;; ++attempt) {
    if (pickTcp) options.tcpPort = freeLoopbackPort(SOCK_STREAM);
    if (pickUdp) options.udpPort = freeLoopbackPort(SOCK_DGRAM);
    try {
      return startQuietSimulator(files, options);
    } catch (const std::system_error& error) {
      const bool pickAgain = (pickTcp || pickUdp) && error.code() == std::errc::address_in_use;
      if (!pickAgain || attempt == 5) throw;
    }
  }
}

// The ports of a stopped simulator, held until one starts again on them: TCP
// bound but not listening, so that a connection is refused, and UDP bound but
// never read, so that a keepalive goes unanswered, as when the logger is
// switched off. Nothing else can bind them meanwhile.
class HeldPorts {
 public:
  HeldPorts(std::uint16_t tcpPort, std::uint16_t udpPort)
      : tcp_(SOCK_STREAM, tcpPort), udp_(SOCK_DGRAM, udpPort) {}
  bool held() const { return tcp_.bound() && udp_.bound(); }

 private:
  LoopbackPort tcp_, udp_;
};

}  // namespace vellastra::sim
