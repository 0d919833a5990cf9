#pragma once

#include "app/command_line.h"
#include "core/link/link_config.h"

namespace vellastra {

// Application mode on a Linux desktop: the tray icon with its menu, run by
// Qt's event loop. A second copy started while one runs exits at once with
// status 0; without a display to show the tray on, it exits with status 2.
// Returns only in those cases; otherwise the process ends when the user quits.
int runTrayApplication(const CommandLine& commandLine, const LinkConfig& config);

}  // namespace vellastra
