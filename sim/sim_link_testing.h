#pragma once

// For tests and benchmarks: the link settings that point the agent's code at
// an in-process simulator.

#include <string>

#include "core/link/link_config.h"
#include "sim/simulator.h"

namespace vellastra::sim {

// The simulator as the user names it ("127.0.0.1:PORT", so an address given
// by hand), with limits that keep every failure and back-off to a fraction of
// a second. Tests change on top what their case is about.
inline LinkConfig quickLinkTo(const Simulator& simulator) {
  LinkConfig config;
  config.setDevice("127.0.0.1:" + std::to_string(simulator.tcpPort()));
  config.keepalivePort = simulator.udpPort();
  config.frameTimeout = 3.0;
  config.connectTimeout = 1.0;
  config.retryDelay = 0.05;
  config.attempts = 3;
  config.keepaliveInterval = 0.2;
  return config;
}

}  // namespace vellastra::sim
