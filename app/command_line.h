#pragma once

#include <cstdint>
#include <map>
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
  // "--join-when-seen": each appearance of a logger's network, join, save, come back.
  bool joinWhenSeen = false;
  std::uint16_t port = defaultBridgePort;
  // "--device" and "--keepalive-port": the logger's address and keepalive
  // port in place of KARTSYNC_DEVICE and KARTSYNC_KEEPALIVE_PORT, as given;
  // linkConfigFor reads them.
  std::optional<std::string> device;
  std::optional<std::string> keepalivePort;
  bool verbose = false;
  // "--no-sandbox": the process is not contained once started, for debugging.
  bool noSandbox = false;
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

// The KARTSYNC_ variables of `environment`, with --device and
// --keepalive-port in place of theirs where they can be used. Each value
// that cannot be used, of a variable or an option, is ignored with a sentence
// in `warnings`.
LinkConfig linkConfigFor(const CommandLine& commandLine,
                         std::map<std::string, std::string> environment,
                         std::vector<std::string>& warnings);

// The options and the KARTSYNC_ variables, as "vellastra --help" prints them.
std::string helpText();

}  // namespace vellastra
