/*
 * Adds the system bus address and, when there is one, the Wi-Fi return folder to a sandbox's
 * places.
 */
#include "core/wifi/wifi_sandbox.h"

#include "core/wifi/logger_wifi.h"
#include "core/wifi/network_manager.h"

namespace vellastra {

void letInTheWifi(SandboxPlaces& places) {
  places.busAddresses.push_back(systemBusAddress());
  if (const auto folder = wifiReturnFolder()) places.privateFiles.push_back(*folder);
}

}  // namespace vellastra
