#pragma once

#include <functional>
#include <vector>

#include "core/link/link_config.h"
#include "core/link/socket.h"

namespace vellastra {

// The limits of one look for the logger, with the standard values.
struct LookLimits {
  double probeWait = 0.6;    // for the answer to one keepalive
  double helloWithin = 3.0;  // each step of the HELLO check
  std::function<std::vector<LocalInterface>()> interfaces = localIPv4Interfaces;
};

// Whether the logger is there right now: it answers a keepalive (a 5S), or,
// when that stays silent, HELLO (a 5 never answers the keepalive). Nothing is
// sent while this computer has no address on the logger's network, unless
// the logger's address was set by hand. Nothing is cached: each look asks
// anew, so that a logger that went away is noticed.
bool loggerAnswers(const LinkConfig& config, const LookLimits& limits = {});

}  // namespace vellastra
