#pragma once

#include <map>
#include <string>

namespace vellastra {

// This process's environment by name; as with getenv, the first definition
// of a name wins.
std::map<std::string, std::string> processEnvironment();

}  // namespace vellastra
