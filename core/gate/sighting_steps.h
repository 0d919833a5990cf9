#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/gate/device_sighting.h"
#include "core/gate/sighting_limits.h"
#include "core/link/keepalive.h"
#include "core/link/link_config.h"

namespace vellastra {

// The steps of every look at the logger: where this computer is on the
// logger's network, the probe (keepalive datagrams, which a MyChron 5S
// answers) and, for a logger that stays silent on the keepalive, the greeting
// (a HELLO, which every MyChron answers). The gate keeps the answers of the
// last probe and greeting; sightOnce keeps nothing; the connection check runs
// the probe as its keepalive step.

// The probe: the logger's answer to the limits' keepalives, if one came.
std::optional<KeepaliveAnswer> probeLogger(const LinkConfig& config, const SightingLimits& limits);

// The greeting: whether a logger answered HELLO within the limits' time.
bool greetLogger(const LinkConfig& config, const SightingLimits& limits);

// The probe as the sighting's word, told whether a probe may be sent: not
// while this computer has no address on the logger's network, unless the
// logger's address was set by hand.
using ProbeStep = std::function<KeepaliveState(bool mayProbe)>;
// The greeting, told the network it is for: this computer's address there,
// or "override".
using GreetStep = std::function<bool(const std::string& network)>;

// A sighting through the steps; `probe` and `greet` decide what is asked anew
// and what is kept.
DeviceSighting sightingSteps(const LinkConfig& config, const SightingLimits& limits,
                             const ProbeStep& probe, const GreetStep& greet);

// A sighting with nothing kept, for a front end without a gate: every step
// asked anew, so that a logger that went away is noticed, and nothing logged.
DeviceSighting sightOnce(const LinkConfig& config, const SightingLimits& limits = {});

}  // namespace vellastra
