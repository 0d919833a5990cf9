#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/clock.h"
#include "core/base/translation.h"
#include "core/wifi/network_manager.h"

namespace vellastra {

// A logger's network in range.
struct LoggerNetwork {
  std::string ssid;      // raw bytes; shownNetworkName for text
  int signal = 0;        // percent, of its strongest access point
  bool profile = false;  // a profile of ours for it exists
  bool secured = false;
  std::string device;       // the Wi-Fi device that sees it
  std::string accessPoint;  // its strongest access point there

  bool operator==(const LoggerNetwork&) const = default;
};

// What coming back after a join needs: kept in memory, and in a file so that
// `kartsync leave` in another process can come back too.
struct WifiReturn {
  std::string device;           // the device that joined
  std::string network;          // the logger's SSID, raw bytes
  std::string loggerProfile;    // our profile's object
  std::string previousProfile;  // what was active before; empty when nothing was
  std::string previousName;     // its name, for the sentences

  bool operator==(const WifiReturn&) const = default;
};

// How a leave went.
struct LeaveResult {
  enum class Way {
    wentBack,      // the previous network is active again
    disconnected,  // nothing was active before, and the logger's network is left
    leftAlone,     // the user had picked another network meanwhile
  };
  Way way = Way::wentBack;
  std::string network;  // the network now: the previous one, or the user's pick
};

// What a leave came to, as a sentence: "Back on Home Wi-Fi." `network` is
// the logger's, shown.
Sentence leaveText(const LeaveResult& left, const std::string& network);

// Time limits of the Wi-Fi steps, and the clock they run on.
struct WifiLimits {
  double activation = 60.0;  // for NetworkManager to bring a network up
  double scanPacing = 10.0;  // between two scans that we ask for
  double scanWait = 5.0;     // for a logger's network to show after a scan
  double poll = 0.1;
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
};

// Joining a logger's network through NetworkManager and coming back from it.
// Each call opens the system bus anew, so that NetworkManager's restart
// between two calls costs nothing; an object is used by one thread.
class LoggerWifi {
 public:
  explicit LoggerWifi(WifiLimits limits = {});

  // The loggers' networks in range, strongest first, after asking for a scan
  // (paced). Throws WifiError: no NetworkManager, no Wi-Fi device, Wi-Fi off.
  std::vector<LoggerNetwork> networksInRange();
  // Joins `ssid`, or the strongest logger's network when none is given,
  // making its profile the first time; what was active on that device is
  // remembered in the result. Throws WifiError; a failed join leaves the
  // device as it was.
  WifiReturn join(const std::optional<std::string>& ssid = std::nullopt);
  // Goes back to what was active before the join, unless the user picked
  // another network meanwhile. Throws WifiError(notBack).
  LeaveResult leave(const WifiReturn& joined);
  // Whether the device is still on the logger's network and it is in range.
  // Throws WifiError(noNetworkManager) when NetworkManager went.
  bool stillJoined(const WifiReturn& joined);

 private:
  std::vector<LoggerNetwork> loggerNetworks(NetworkManager& manager, bool scan);
  void checkWifi(NetworkManager& manager, const std::vector<WifiDevice>& devices);
  std::string profileFor(NetworkManager& manager, const LoggerNetwork& network);
  void restoreAfterFailure(NetworkManager& manager, const WifiReturn& joined,
                           const std::string& attempt);

  WifiLimits limits_;
  std::optional<Clock::time_point> lastScan_;
};

// The folder of the file that keeps the way back while joined: "vellastra"
// in the user's private folder, where no other user can put one of their
// own, made when missing. A folder of its own, so that a sandbox may let the
// programs write there and not in the whole runtime folder.
std::optional<std::filesystem::path> wifiReturnFolder();
std::optional<std::filesystem::path> wifiReturnFile();
void keepWifiReturn(const WifiReturn& joined, const std::filesystem::path& file);
std::optional<WifiReturn> keptWifiReturn(const std::filesystem::path& file);
void forgetWifiReturn(const std::filesystem::path& file);
// The same in the user's return file; a file that cannot be written is a
// warning in the log, as the way back is still known to the caller.
void rememberWayBack(const WifiReturn& joined);
void forgetWayBack();

}  // namespace vellastra
