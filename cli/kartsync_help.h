#pragma once

#include <string>

#include "cli/kartsync_command.h"

namespace vellastra {

// "kartsync --help": the subcommands, the common options and the KARTSYNC_
// variables.
std::string kartsyncHelp();
// "kartsync <subcommand> --help".
std::string subcommandHelp(Subcommand subcommand);

}  // namespace vellastra
