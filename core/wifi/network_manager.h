#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/base/clock.h"

struct sd_bus;

namespace vellastra {

// A Wi-Fi device as NetworkManager keeps it.
struct WifiDevice {
  std::string path;              // its object
  std::string interface;         // "wlan0"
  std::string activeConnection;  // its active connection's object; empty when none
};

struct AccessPoint {
  std::string path;
  std::string ssid;  // raw bytes, at most 32
  int strength = 0;  // percent
  std::uint32_t flags = 0;
  std::uint32_t wpaFlags = 0;
  std::uint32_t rsnFlags = 0;
};

// A saved Wi-Fi profile (NetworkManager's "connection").
struct WifiProfile {
  std::string path;
  std::string id;    // its name, as NetworkManager shows it
  std::string ssid;  // raw bytes
};

// What a new Wi-Fi profile holds besides what every logger's profile holds.
struct ProfileRequest {
  std::string id;
  std::string ssid;
  std::string keyManagement;  // "wpa-psk", "sae" or "none" (WEP); empty for an open network
  std::string owner;          // the user the profile is private to; empty for every user
};

// The key management a profile needs for what `point` announces ("" when
// it is open).
std::string keyManagementFor(const AccessPoint& point);

// A method call that NetworkManager (or the bus) answered with an error.
class NetworkManagerError : public std::runtime_error {
 public:
  NetworkManagerError(const std::string& name, const std::string& message)
      : std::runtime_error(message), name_(name) {}
  const std::string& name() const { return name_; }
  // polkit or the bus refused the call to this user.
  bool refused() const;

 private:
  std::string name_;
};

// An activation that ended without the connection coming up: NetworkManager's
// reasons, 0 where none came, or `timedOut` when our own limit passed first.
struct ActivationFailed : std::runtime_error {
  ActivationFailed(std::string path, unsigned active, unsigned device, bool ourLimit)
      : std::runtime_error("activation failed"),
        activeConnection(std::move(path)),
        activeReason(active),
        deviceReason(device),
        timedOut(ourLimit) {}
  std::string activeConnection;  // the attempt's object, which may still be pending
  unsigned activeReason;
  unsigned deviceReason;
  bool timedOut;
};

// How long the steps may take.
struct ActivationLimits {
  double within = 60.0;  // for the connection to come up
  double poll = 0.1;     // between looks at its state, besides its signals
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
};

// The system bus's address, as sd-bus finds it: DBUS_SYSTEM_BUS_ADDRESS when
// set, else the standard socket.
std::string systemBusAddress();

// NetworkManager on the system bus (DBUS_SYSTEM_BUS_ADDRESS when set), the
// only code that talks to it. One object per thread: sd-bus is not shared.
class NetworkManager {
 public:
  // Throws WifiError(noNetworkManager) when there is no system bus or
  // NetworkManager is not on it.
  NetworkManager();
  ~NetworkManager();
  NetworkManager(const NetworkManager&) = delete;
  NetworkManager& operator=(const NetworkManager&) = delete;

  bool wirelessEnabled();
  std::vector<WifiDevice> wifiDevices();
  // Asks the device to scan; NetworkManager's refusal (a scan is running, or
  // the last was too recent) changes nothing and is not an error.
  void requestScan(const std::string& device);
  std::vector<AccessPoint> accessPoints(const std::string& device);
  std::vector<WifiProfile> wifiProfiles();
  // The profile and the name of an active connection; empty when it is gone.
  WifiProfile activeProfile(const std::string& activeConnection);
  // The device's active connection now; empty when none.
  std::string activeConnectionOf(const std::string& device);
  // Adds a saved profile; returns its object.
  std::string addProfile(const ProfileRequest& request);
  // Activates `profile` on `device` (with the access point, or "/") and
  // waits until it is up; returns the active connection. Throws
  // ActivationFailed, or NetworkManagerError when the call is refused.
  std::string activate(const std::string& profile, const std::string& device,
                       const std::string& accessPoint, const ActivationLimits& limits);
  void deactivate(const std::string& activeConnection);

  // A state change of an activation, as its signal told it.
  struct StateEvent;

 private:
  std::string waitUntilActive(const std::string& active, const std::string& device,
                              const ActivationLimits& limits, std::vector<StateEvent>& events);

  sd_bus* bus_ = nullptr;
};

}  // namespace vellastra
