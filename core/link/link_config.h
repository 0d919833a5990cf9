#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/version.h"

namespace vellastra {

// The logger's address and ports as it leaves the factory: LinkConfig's
// defaults, and what the simulator listens on unless told otherwise.
inline constexpr std::string_view factoryDeviceHost = "10.0.0.1";
inline constexpr std::uint16_t factoryTcpPort = 2000;
inline constexpr std::uint16_t factoryKeepalivePort = 36002;

// Where the logger is and how long each step of talking to it may take.
// A plain value: every user gets its own copy.
struct LinkConfig {
  std::string deviceHost = std::string(factoryDeviceHost);
  std::uint16_t tcpPort = factoryTcpPort;
  std::uint16_t keepalivePort = factoryKeepalivePort;
  double frameTimeout = 15.0;
  double connectTimeout = 5.0;
  double retryDelay = 1.0;
  std::int64_t attempts = 8;
  double keepaliveInterval = 1.1;
  double keepaliveStall = 4.0;
  // How long the TCP stream must also have been quiet before a silent
  // keepalive counts as a stall. No variable sets it; tests shorten it.
  double streamQuiet = 2.0;
  // True when the address, TCP port or keepalive port differ from the factory values.
  bool overridden = false;

  // The defaults changed by the KARTSYNC_* variables of the process
  // environment. A value that cannot be used is left out, with a sentence in
  // `ignored` when given (see useDevice); an empty one is left out silently.
  static LinkConfig fromEnvironment(std::vector<std::string>* ignored = nullptr);
  static LinkConfig fromEnvironment(const std::map<std::string, std::string>& env,
                                    std::vector<std::string>* ignored = nullptr);

  // Takes "host" or "host:port"; "localhost" becomes 127.0.0.1. A rejected port
  // keeps the current one; a value without a host changes nothing.
  void setDevice(std::string_view value);
  // The limit for one message or reply, which also lowers the connect limit
  // (never raises it).
  void setFrameTimeout(double seconds);

  // The logger's address or keepalive port as the user gave it, under the
  // name of its variable or option (KARTSYNC_DEVICE, --device). What can be
  // used is taken; what cannot is left out and said in the sentence returned
  // for standard error: a host that is no IPv4 address or "localhost" leaves
  // the address as it is, a port that is not from 1 to 65535 the port. So
  // "bogus" gives "ignoring KARTSYNC_DEVICE=bogus (not an IPv4 address or
  // host:port); using 10.0.0.1:2000." and nothing else, where connecting to
  // it would only be refused attempt after attempt.
  std::optional<std::string> useDevice(std::string_view setting, std::string_view value);
  std::optional<std::string> useKeepalivePort(std::string_view setting, std::string_view value);

  bool operator==(const LinkConfig&) const = default;
};

// The logger's address as the user writes it, "host" or "host:port", split as
// setDevice splits it; nothing when the host is no IPv4 address or
// "localhost" (which becomes 127.0.0.1).
struct DeviceAddress {
  std::string host;
  std::optional<std::uint16_t> port;  // absent when none was given or it was refused
  bool portRefused = false;           // a port that is not a number from 1 to 65535
};
std::optional<DeviceAddress> readDeviceAddress(std::string_view value);

// The sentence for a setting that was not used: "ignoring NAME=VALUE
// (REASON); using USED." The value comes from outside and is shown escaped
// and cut to a bound.
std::string ignoredSettingText(std::string_view setting, std::string_view value,
                               std::string_view reason, std::string_view used);

inline constexpr std::string_view linkVersion = productVersion;
inline constexpr std::uint16_t defaultBridgePort = 47815;

// The website's host name, fixed by the build.
extern const std::string siteHost;

// Texts that name the program giving the advice. Set once at start-up,
// before other threads run; read without a lock afterwards.
namespace Wording {
extern std::string diagnose;
extern std::string localNetworkApp;
extern std::string runner;
// The message of logger work ended by a stop request: it says who asked.
extern std::string stopped;
}  // namespace Wording

}  // namespace vellastra
