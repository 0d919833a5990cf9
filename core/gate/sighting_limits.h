#pragma once

#include <functional>
#include <vector>

#include "core/base/clock.h"
#include "core/link/socket.h"

namespace vellastra {

// How long a look at the logger may take, and what it looks with. A sighting
// (is the logger there?) has two network steps: the probe, keepalive
// datagrams that a MyChron 5S answers, and, when the probe stays silent, the
// greeting, a HELLO that every MyChron answers (sighting_steps.h). The
// connection check's keepalive step is the same probe with these limits. The
// standard values are the sighting's; tests shorten them and present made-up
// interfaces and a clock of their own.
struct SightingLimits {
  int probeAttempts = 1;
  double probeWait = 0.6;    // for the answer to each keepalive of the probe
  double greetWithin = 3.0;  // each step of the greeting: connecting, and the HELLO reply
  double greetRetry = 20.0;  // a kept greeting answer holds this long before it is asked again
  std::function<std::vector<LocalInterface>()> interfaces = localIPv4Interfaces;
  std::function<Clock::time_point()> now = [] {
    return Clock::now();
  };  // for the ages of kept answers

  // The connection check's: three keepalives of a second each, so that one
  // lost datagram does not make a 5S look like a 5.
  static SightingLimits forCheck() {
    SightingLimits limits;
    limits.probeAttempts = 3;
    limits.probeWait = 1.0;
    return limits;
  }
};

}  // namespace vellastra
