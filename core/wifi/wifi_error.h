#pragma once

#include <stdexcept>
#include <string>

#include "core/base/translation.h"

namespace vellastra {

// Why joining or leaving a logger's network did not happen.
enum class WifiProblem {
  noNetworkManager,  // not running, or not on the system bus
  noWifiDevice,
  wifiOff,
  noLoggerNetwork,  // none in range (or not the one asked for)
  joinFailed,       // NetworkManager refused or the activation failed
  notAllowed,       // polkit said no
  networkGone,      // the logger's network went away while joined
  notBack,          // the way back to the previous network failed
};

// A failure of the Wi-Fi steps; what() is a whole sentence for the user that
// says what to do.
class WifiError : public std::runtime_error {
 public:
  WifiError(WifiProblem problem, const std::string& sentence)
      : std::runtime_error(sentence), problem_(problem) {}
  WifiProblem problem() const { return problem_; }

 private:
  WifiProblem problem_;
};

// The problem's name for JSON output: "noNetworkManager", "wifiOff", ...
const char* wifiProblemName(WifiProblem problem);

// The sentences of the problems that name no network.
std::string noNetworkManagerText();
std::string noWifiDeviceText();
std::string wifiOffText();
// `asked` is the network named on the command line, shown; empty for any.
std::string noLoggerNetworkText(const std::string& asked);
// `network` is shown; `reason` comes from activationFailureReason.
std::string joinFailedText(const std::string& network, const std::string& reason);
std::string notAllowedText(const std::string& network);
Sentence networkGoneText(const std::string& network);
// `previous` is the network that was active before the join.
std::string notBackText(const std::string& previous, const std::string& reason);

// NetworkManager's reason for a failed activation in words ("the password was
// wrong"), from the device's reason (NMDeviceStateReason) when it has one,
// otherwise the active connection's (NMActiveConnectionStateReason); either
// may be 0 when not known.
std::string activationFailureReason(unsigned activeReason, unsigned deviceReason);

}  // namespace vellastra
