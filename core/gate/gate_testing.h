#pragma once

// Short sighting limits and a logger address that is never sent to, for the
// tests of the gate and of what stands on it.

#include <vector>

#include "core/gate/sighting_limits.h"
#include "core/link/link_config.h"
#include "core/link/socket.h"

namespace vellastra::testing {

// Short limits, and no interface on the logger's network unless a test says so.
inline SightingLimits quickSighting() {
  SightingLimits limits;
  limits.probeWait = 0.2;
  limits.greetWithin = 1.0;
  limits.interfaces = [] { return std::vector<LocalInterface>{}; };
  return limits;
}

// A probe wait for a logger that answers the keepalive at once: only reached
// when the answer never comes, so a loaded machine cannot make it look late.
inline constexpr double answeredProbeWait = 10.0;

// A logger on 127.0.0.1 that the user did not name: nothing is ever sent to it.
inline LinkConfig unnamedLoopbackLogger() {
  LinkConfig config;
  config.deviceHost = "127.0.0.1";
  return config;
}

}  // namespace vellastra::testing
