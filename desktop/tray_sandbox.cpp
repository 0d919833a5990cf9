#include "desktop/tray_sandbox.h"

#include "app/agent_sandbox.h"
#include "core/wifi/wifi_sandbox.h"

namespace vellastra {

SandboxPlaces traySandboxPlaces(const TrayStartup& startup, const LinkConfig& config,
                                std::uint16_t bridgePort) {
  SandboxPlaces places = agentSandboxPlaces(config, bridgePort);
  places.desktop = true;
  places.home = startup.locations.home;
  places.sessionFolders.push_back(startup.locations.sessionFolder);
  places.logFolder = startup.locations.logFile.parent_path();
  places.settingsFolder = startup.settingsFolder;
  if (startup.privateFiles) {
    places.privateFiles.push_back(*startup.privateFiles / "vellastra");
    places.privateFiles.push_back(*startup.privateFiles / "vellastra.lock");
  }
  // Where libdbus and Qt look when the environment names no session bus.
  places.busAddresses.push_back(startup.sessionBus.empty()
                                    ? "unix:path=" + startup.runtimeFolder + "/bus"
                                    : startup.sessionBus);
  // Join and Leave in the menu, and the save when the logger's Wi-Fi appears.
  letInTheWifi(places);
  return places;
}

}  // namespace vellastra
