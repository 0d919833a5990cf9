#include "cli/kartsync_sandbox.h"

#include <system_error>

#include "core/base/home_folder.h"
#include "core/base/translation.h"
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
  SandboxPlaces places;
  if (folder) places.sessionFolders.push_back(*folder);
  places.bridgePort = bridgePort;
  places.loggerPort = config.tcpPort;
  places.home = userHome();
  places.userFiles.push_back(userDirsFile());
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) places.program = program;
  places.catalogues = catalogueFolder();
  if (usesWifi(command)) letInTheWifi(places);
  return places;
}

}  // namespace vellastra
