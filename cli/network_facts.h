#pragma once

#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/link/link_config.h"
#include "core/link/socket.h"

namespace vellastra {

// What this computer knows of its place on the logger's network without
// sending anything.
struct NetworkFacts {
  std::vector<LocalInterface> interfaces;  // its IPv4 interfaces, loopback left out
  bool routeToLogger = true;               // the system has a route to the logger's address

  static NetworkFacts ofThisComputer(const LinkConfig& config);
};

// The failure to report at once, before any attempt, when this computer
// cannot be on the logger's network at all: the system has no route to the
// logger's address, or this computer has no address on the logger's network
// (the sighting's onDeviceNetwork) and the user did not set the address
// (as for the sighting, an address set by hand may be reached otherwise).
// As --json shows it: an "unreachable" error, with the connection check's
// words and its advice on joining the logger's Wi-Fi. Nothing when this
// computer may be on that network: then a logger that does not answer is
// worth the retries.
std::optional<nlohmann::json> offNetworkFailure(const LinkConfig& config,
                                                const NetworkFacts& facts);

}  // namespace vellastra
