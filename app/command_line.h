#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/link/link_config.h"

namespace vellastra {

// What the user asked for on the command line. Bad or incomplete arguments
// never stop the program: each is ignored with a warning, and only "--help"
// prints a usage text.
struct CommandLine {
  bool headless = false;
  std::optional<std::string> saveFolder;
  std::uint16_t port = defaultBridgePort;
  // "--device": the logger's address, in place of KARTSYNC_DEVICE.
  std::optional<std::string> device;
  bool verbose = false;
  // "--version" was read: print the version and exit; nothing after it was read.
  bool version = false;
  // "--help" or "-h" was read: print helpText() and exit; nothing after it was read.
  bool help = false;
  // One sentence for each argument that was ignored, for standard error.
  std::vector<std::string> warnings;

  bool operator==(const CommandLine&) const = default;
};

// Reads the arguments after the program name once, left to right. An option
// that takes a value takes it as the next argument or after "=" in the same one.
CommandLine parseCommandLine(const std::vector<std::string_view>& arguments);

// The options and the KARTSYNC_ variables, as "vellastra --help" prints them.
std::string helpText();

}  // namespace vellastra
