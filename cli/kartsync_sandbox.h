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
// logger's TCP port, and serve's bound port.
SandboxPlaces kartsyncSandboxPlaces(const LinkConfig& config,
                                    const std::optional<std::filesystem::path>& folder,
                                    std::optional<std::uint16_t> bridgePort = std::nullopt);

}  // namespace vellastra
