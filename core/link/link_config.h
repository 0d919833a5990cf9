#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/version.h"

namespace vellastra {

// Where the logger is and how long each step of talking to it may take.
// A plain value: every user gets its own copy.
struct LinkConfig {
  std::string deviceHost = "10.0.0.1";
  std::uint16_t tcpPort = 2000;
  std::uint16_t keepalivePort = 36002;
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

  // The defaults changed by the KARTSYNC_* variables of the process environment.
  static LinkConfig fromEnvironment();
  static LinkConfig fromEnvironment(const std::map<std::string, std::string>& env);

  // Takes "host" or "host:port"; "localhost" becomes 127.0.0.1. A rejected port
  // keeps the current one; a value without a host changes nothing.
  void setDevice(std::string_view value);

  bool operator==(const LinkConfig&) const = default;
};

inline constexpr std::string_view factoryDeviceHost = "10.0.0.1";
inline constexpr std::uint16_t factoryTcpPort = 2000;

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
