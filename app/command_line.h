#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/link/link_config.h"

namespace vellastra {

// What the user asked for on the command line. Bad or incomplete arguments
// are ignored without a message; only "--help" prints a usage text.
struct CommandLine {
  bool headless = false;
  std::optional<std::string> saveFolder;
  std::uint16_t port = defaultBridgePort;
  bool verbose = false;
  // "--version" was read: print the version and exit; nothing after it was read.
  bool version = false;
  // "--help" was read: print helpText() and exit; nothing after it was read.
  bool help = false;

  bool operator==(const CommandLine&) const = default;
};

// Reads the arguments after the program name once, left to right.
CommandLine parseCommandLine(const std::vector<std::string_view>& arguments);

// The options and the KARTSYNC_ variables, as "vellastra --help" prints them.
std::string helpText();

}  // namespace vellastra
