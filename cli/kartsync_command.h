#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/link/link_config.h"

namespace vellastra {

enum class Subcommand { serve, diagnose, list, download, saveNew, watch, wifi, join, leave };

// "save-new" for Subcommand::saveNew, and so on.
std::string_view subcommandName(Subcommand subcommand);

// How often `kartsync watch` looks for the logger when not told otherwise.
inline constexpr double defaultWatchInterval = 3.0;
// A shorter pace would ask the logger for its sessions over and over.
inline constexpr double shortestWatchInterval = 0.5;

// What was asked for on kartsync's command line.
struct KartsyncCommand {
  enum class Action { run, help, version };
  Action action = Action::run;
  // Absent only with Action::help or Action::version: help for the whole tool.
  std::optional<Subcommand> subcommand;
  bool verbose = false;    // -v: the log's lines too
  bool quiet = false;      // -q: only what went wrong, and the results asked for
  bool noSandbox = false;  // --no-sandbox: not contained once started, for debugging
  // The logger's address and limits, each in place of its KARTSYNC_* variable.
  std::optional<std::string> device;           // --device ADDR[:PORT]
  std::optional<std::uint16_t> keepalivePort;  // --keepalive-port N
  std::optional<std::int64_t> attempts;        // --attempts N
  std::optional<double> timeout;               // --timeout SECONDS
  std::uint16_t port = defaultBridgePort;      // serve --port
  std::optional<std::string> folder;           // diagnose --save; download, save-new, watch --to
  bool toStandardOutput = false;               // download --to -
  bool json = false;                           // --json
  std::vector<std::string> names;              // download
  double interval = defaultWatchInterval;      // watch --interval, in seconds
  bool join = false;                           // save-new, watch --join
  std::optional<std::string> network;          // join SSID

  bool operator==(const KartsyncCommand&) const = default;
};

// A command line that asks for something kartsync does not offer. The main
// program prints it after the subcommand's name, with a pointer to the help,
// and exits with status 2.
class UsageError : public std::runtime_error {
 public:
  UsageError(const std::string& message, std::optional<Subcommand> subcommand)
      : std::runtime_error(message), subcommand_(subcommand) {}
  // The subcommand whose help fits, when one was named.
  const std::optional<Subcommand>& subcommand() const { return subcommand_; }

 private:
  std::optional<Subcommand> subcommand_;
};

// Reads the arguments after the program name: global options, a subcommand,
// then its options and arguments in any order ("--name value" or
// "--name=value"; "--" ends the options). The global options may also stand
// after the subcommand. Throws UsageError.
KartsyncCommand parseKartsyncCommand(const std::vector<std::string_view>& arguments);

// Whether "--json" stands among the options, before any "--": a command
// line that asks for JSON gets its usage error as JSON too, even one that
// could not be read.
bool asksForJson(const std::vector<std::string_view>& arguments);

// The KARTSYNC_* variables of `environment` with the command line's --device,
// --keepalive-port, --attempts and --timeout in place of theirs, in the order
// the variables are read. Each variable value that cannot be used is left
// out with a sentence in `ignored`; a variable that an option stands in for
// is not read.
LinkConfig linkConfigFor(const KartsyncCommand& command,
                         std::map<std::string, std::string> environment,
                         std::vector<std::string>& ignored);

}  // namespace vellastra
