#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/link/link_config.h"
#include "core/sandbox/sandbox_policy.h"
#include "desktop/desktop_locations.h"

namespace vellastra {

// What the tray application resolved at start-up and still uses.
struct TrayStartup {
  DesktopLocations locations;
  // The folder of Qt's settings file (~/.config/Vellastra).
  std::optional<std::filesystem::path> settingsFolder;
  // The user's private folder, with the lock and the icons' folder in it.
  std::optional<std::filesystem::path> privateFiles;
  // The session bus's address; empty when the environment names none.
  std::string sessionBus;
  // The runtime folder, where the session bus is when no address is given.
  std::string runtimeFolder;
};

// What the tray application keeps using once its bridge is through starting:
// the agent's own, the session folder, the log's and the settings' folders,
// its lock and icons, the session bus, and what Qt reads while it runs.
SandboxPlaces traySandboxPlaces(const TrayStartup& startup, const LinkConfig& config,
                                std::uint16_t bridgePort);

}  // namespace vellastra
