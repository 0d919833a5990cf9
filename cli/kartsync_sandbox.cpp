/*
 * Turns a parsed command line and its configuration into the places the sandbox leaves open,
 * starting from the common ones and adding only what this command needs.
 */
#include "cli/kartsync_sandbox.h"

#include "core/sessions/download_folder.h"
#include "core/wifi/wifi_sandbox.h"

namespace vellastra {

namespace {

bool usesWifi(const KartsyncCommand& command) {
  return command.join || command.subcommand == Subcommand::wifi ||
         command.subcommand == Subcommand::join || command.subcommand == Subcommand::leave;
}

}  // namespace

SandboxPlaces kartsyncSandboxPlaces(const KartsyncCommand& command, const LinkConfig& config,
                                    const std::optional<std::filesystem::path>& folder,
                                    std::optional<std::uint16_t> bridgePort) {
  SandboxPlaces places = programSandboxPlaces(config.tcpPort, bridgePort, userDirsFile());
  // Commands that save nothing, such as list, pass no folder and so add none here.
  if (folder) places.sessionFolders.push_back(*folder);
  if (usesWifi(command)) letInTheWifi(places);
  return places;
}

}  // namespace vellastra
