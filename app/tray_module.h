#pragma once

#include <string>

#include "app/command_line.h"
#include "core/link/link_config.h"

namespace vellastra {

// Application mode, the tray icon on Qt, is a module of its own that only
// application mode loads, so that headless mode maps no Qt library at all.
// The module takes the rest of the program from the executable that loads it.

// The function that the module exports, with C linkage, of type
// TrayModuleEntry: runTrayApplication (desktop/qt/tray_application.h).
inline constexpr const char* trayModuleEntry = "vellastraRunTrayApplication";
extern "C" {
using TrayModuleEntry = int (*)(const CommandLine* commandLine, const LinkConfig* config);
}

// Where the module lies: the folder given at build time, relative to the
// folder of the running executable, so that an installed copy and the build
// tree each find their own.
std::string trayModulePath();

// The package that holds the module where the program comes in packages:
// headless mode needs none of the tray's libraries, so it installs without it.
inline constexpr const char* trayModulePackage = "vellastra-tray";

// The module's entry, or when there is none, the sentence that says why and
// what to do instead.
struct LoadedTrayModule {
  TrayModuleEntry entry = nullptr;
  std::string failure;
};

// Loads the module at `path`. Never unloaded: the tray application ends the
// process itself.
LoadedTrayModule loadTrayModule(const std::string& path);

// Loads the module and runs the tray application in it; returns its exit
// status. When the module cannot be loaded, says so on standard error and
// returns 2.
int runTrayModule(const CommandLine& commandLine, const LinkConfig& config);

}  // namespace vellastra
