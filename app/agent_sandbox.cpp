#include "app/agent_sandbox.h"

#include <filesystem>
#include <system_error>

#include "core/base/home_folder.h"
#include "core/sessions/download_folder.h"
#include "core/sessions/session_folder.h"
#include "core/wifi/wifi_sandbox.h"

namespace vellastra {

SandboxPlaces agentSandboxPlaces(const LinkConfig& config, std::uint16_t bridgePort) {
  return programSandboxPlaces(config.tcpPort, bridgePort, userDirsFile());
}

SandboxPlaces headlessSandboxPlaces(const CommandLine& commandLine, const LinkConfig& config,
                                    std::uint16_t bridgePort) {
  SandboxPlaces places = agentSandboxPlaces(config, bridgePort);
  if (commandLine.saveFolder) {
    // Resolved as the one-time save resolves it.
    std::error_code ignored;
    places.sessionFolders.push_back(resolveSaveFolder(*commandLine.saveFolder, userHome(),
                                                      std::filesystem::current_path(ignored)));
  }
  if (commandLine.joinWhenSeen) {
    // Each visit saves into the --save-new-to folder, else the session folder.
    if (!commandLine.saveFolder) places.sessionFolders.push_back(standardSessionFolderPath());
    letInTheWifi(places);
  }
  return places;
}

}  // namespace vellastra
