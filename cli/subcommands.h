#pragma once

#include "cli/kartsync_command.h"
#include "core/link/link_config.h"

namespace vellastra {

// kartsync's exit statuses; a stop by a signal exits with 128 + its number.
inline constexpr int exitDone = 0;
inline constexpr int exitFailed = 1;
inline constexpr int exitUsage = 2;

// Runs the subcommand of `command` (Action::run) and returns the exit status.
// Download, save-new and watch take Ctrl-C as a stop request, so this must
// run before any other thread has started.
int runKartsync(const KartsyncCommand& command, const LinkConfig& config);

}  // namespace vellastra
