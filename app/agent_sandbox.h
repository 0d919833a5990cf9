#pragma once

#include <cstdint>

#include "app/command_line.h"
#include "core/link/link_config.h"
#include "core/sandbox/sandbox_policy.h"

namespace vellastra {

// What the agent keeps using in either mode once its bridge listens: the
// bridge's port, the logger's TCP port, its own file and the user's home.
SandboxPlaces agentSandboxPlaces(const LinkConfig& config, std::uint16_t bridgePort);

// Headless mode: also the folder of --save-new-to, and with --join-when-seen
// the folder each visit saves into and what the Wi-Fi keeps using (the
// system bus, the return file). It opens no log file and talks to no session
// bus.
SandboxPlaces headlessSandboxPlaces(const CommandLine& commandLine, const LinkConfig& config,
                                    std::uint16_t bridgePort);

}  // namespace vellastra
