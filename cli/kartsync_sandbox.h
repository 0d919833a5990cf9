#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "cli/kartsync_command.h"
#include "core/link/link_config.h"
#include "core/sandbox/sandbox_policy.h"

namespace vellastra {

// What kartsync keeps using once it has read its command line and found its
// folder: that folder (--to, --save, MyChron in the download folder), the
// logger's TCP port, serve's bound port, and for the Wi-Fi subcommands and
// --join the system bus and the return file's folder.
SandboxPlaces kartsyncSandboxPlaces(const KartsyncCommand& command, const LinkConfig& config,
                                    const std::optional<std::filesystem::path>& folder,
                                    std::optional<std::uint16_t> bridgePort = std::nullopt);

}  // namespace vellastra
