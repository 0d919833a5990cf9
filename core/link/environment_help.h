#pragma once

#include <string>

namespace vellastra {

// The "Environment:" section of the help texts: the variables that
// LinkConfig::fromEnvironment() reads, with their defaults.
std::string environmentHelp();

// The help lines of the two logger options that vellastra and kartsync
// share, --device and --keepalive-port, with their defaults.
std::string deviceOptionsHelp();

}  // namespace vellastra
