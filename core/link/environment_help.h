#pragma once

#include <string>

namespace vellastra {

// The "Environment:" section of the help texts: the variables that
// LinkConfig::fromEnvironment() reads, with their defaults.
std::string environmentHelp();

}  // namespace vellastra
