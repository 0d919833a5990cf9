#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vellastra {

// What the keepalive said of the logger when the gate last looked.
enum class KeepaliveState {
  answering,
  silent,
  notChecked,  // this computer is not on the logger's network, so nobody asked
  inUse,       // the gate is in use, so it did not ask
};

// "answering", "silent", "not-checked" or "in-use", as JSON and log lines write it.
std::string_view keepaliveText(KeepaliveState state);

// What a look at the network found of the logger. `found` follows from the
// other fields: the logger answered the keepalive, the gate is in use, or it
// answered HELLO.
class DeviceSighting {
 public:
  DeviceSighting(std::string address, std::optional<std::string> thisMac, bool onDeviceNetwork,
                 KeepaliveState keepalive, std::optional<bool> greeted);

  const std::string& address() const { return address_; }
  const std::optional<std::string>& thisMac() const { return thisMac_; }
  bool onDeviceNetwork() const { return onDeviceNetwork_; }
  KeepaliveState keepalive() const { return keepalive_; }
  // Present only when the greeting (the HELLO step) was made.
  const std::optional<bool>& greeted() const { return greeted_; }
  bool found() const { return found_; }

  bool operator==(const DeviceSighting&) const = default;

 private:
  std::string address_;
  std::optional<std::string> thisMac_;
  bool onDeviceNetwork_;
  KeepaliveState keepalive_;
  std::optional<bool> greeted_;
  bool found_;
};

}  // namespace vellastra
