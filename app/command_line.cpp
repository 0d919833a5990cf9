/*
 * Turns the argument list into a CommandLine in one pass and builds the help text.
 * parseCommandLine() splits each argument into a name and an optional value, fetches a missing
 * value from the next argument, and then sets the matching field. What it cannot use becomes a
 * warning, except a rejected port value, which applyPort() drops silently. For unknown arguments
 * closestOption() measures the edit distance to the known long options and suggests the nearest
 * one.
 */
#include "app/command_line.h"

#include <algorithm>
#include <array>

#include "core/base/numbers.h"
#include "core/link/environment_help.h"

namespace vellastra {
namespace {

// An empty value, a value that does not parse and 0 all leave the port as it is.
void applyPort(std::string_view value, std::uint16_t& port) {
  auto parsed = parseUInt16(value).value_or(0);
  if (parsed != 0) port = parsed;
}

constexpr std::array<std::string_view, 8> knownOptions = {
    "--headless", "--save-new-to", "--port", "--device", "--verbose", "--version", "--help", "-h",
};

// Edits (insertions, deletions, substitutions, swaps of neighbours) that turn a into b.
std::size_t editDistance(std::string_view a, std::string_view b) {
  // d[i][j] is the number of edits that turn the first i characters of a into the first j of b.
  // Row 0 and column 0 are pure insertions and deletions.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
      // Two neighbours in swapped order cost one edit instead of two substitutions: for "prot" and
      // "port", at i = 3 and j = 3, the result is d[1][1] + 1 = 1.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// The long option that `argument` (dashes, name, maybe "=value") most likely
// misspells, if any is close: "--headles", "-headless" and "headless" all
// give "--headless".
std::optional<std::string_view> closestOption(std::string_view argument) {
  std::string_view name = argument.substr(0, argument.find('='));
  // For an argument of dashes alone the search gives npos; the minimum with the size then removes
  // everything, and the empty name is turned away below.
  name.remove_prefix(std::min(name.find_first_not_of('-'), name.size()));
  // One or two letters, as in "x" or "-q", are too few to guess from.
  if (name.size() < 3) return std::nullopt;
  std::optional<std::string_view> best;
  // Starts one above the largest distance accepted, so a suggestion is at most two edits away.
  std::size_t bestDistance = 3;
  for (std::string_view option : knownOptions) {
    if (!option.starts_with("--")) continue;
    // Lengths further apart than the best distance so far cannot do better
    // (and a long argument costs nothing to pass over).
    const std::string_view candidate = option.substr(2);
    const std::size_t apart = name.size() > candidate.size() ? name.size() - candidate.size()
                                                             : candidate.size() - name.size();
    if (apart >= bestDistance) continue;
    const std::size_t distance = editDistance(name, candidate);
    // At most one edit for every three letters of the option: "port" allows one, "headless" two.
    // Because the distance must be strictly smaller, the earlier option in the list wins a tie.
    if (distance < bestDistance && distance * 3 <= candidate.size()) {
      best = option;
      bestDistance = distance;
    }
  }
  return best;
}

std::string unknownArgumentWarning(std::string_view argument) {
  // Only an argument with a leading dash is called an option; "headless" is simply ignored, with
  // the same suggestion.
  std::string warning = argument.starts_with('-') ? "ignoring unknown option '" : "ignoring '";
  warning.append(argument).append("'");
  if (auto option = closestOption(argument))
    warning.append(" (did you mean ").append(*option).append("?)");
  return warning;
}

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string_view>& arguments) {
  CommandLine result;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string_view argument = arguments[i];
    // "--name=value" carries its value; "--name" takes the next argument.
    std::string_view name = argument;
    std::optional<std::string_view> value;
    if (argument.starts_with("--")) {
      if (auto equals = argument.find('='); equals != std::string_view::npos) {
        name = argument.substr(0, equals);
        value = argument.substr(equals + 1);
      }
    }
    const bool takesValue = name == "--save-new-to" || name == "--port" || name == "--device";
    // Catches "--headless=yes". An unknown name with a value, such as "--prot=8080", passes on to
    // the last branch, which may suggest an option.
    if (value && !takesValue &&
        std::find(knownOptions.begin(), knownOptions.end(), name) != knownOptions.end()) {
      result.warnings.push_back("ignoring '" + std::string(argument) + "': " + std::string(name) +
                                " takes no value");
      continue;
    }
    if (takesValue && !value) {
      if (i + 1 == arguments.size()) {
        result.warnings.push_back("ignoring " + std::string(name) + ": it needs a value after it");
        continue;
      }
      // The next argument is taken whatever it looks like, so "--save-new-to --headless" names a
      // folder and does not turn on headless mode.
      value = arguments[++i];
    }
    if (argument == "--headless") {
      result.headless = true;
    } else if (name == "--save-new-to") {
      // In the three branches that read it, value is set: it came after the equals sign or from
      // the next argument, or the loop has already moved on.
      result.saveFolder = std::string(*value);
    } else if (name == "--port") {
      applyPort(*value, result.port);
    } else if (name == "--device") {
      result.device = std::string(*value);
    } else if (argument == "-v" || argument == "--verbose") {
      result.verbose = true;
    } else if (argument == "--version") {
      result.version = true;
      // Ends the reading, so what came before stays in force and a later "--help" has no effect.
      break;
    } else if (argument == "--help" || argument == "-h") {
      result.help = true;
      break;
    } else {
      result.warnings.push_back(unknownArgumentWarning(argument));
    }
  }
  return result;
}

std::string helpText() {
  // The logger address and port in the text come from a default LinkConfig, so they show the
  // defaults and not what the environment has set.
  const LinkConfig defaults;
  return "Usage: vellastra [--headless] [options]\n"
         "\n"
         "Hands the sessions of a MyChron on this computer's Wi-Fi to " +
         siteHost +
         "\n"
         "through a bridge on 127.0.0.1, and saves new ones when asked.\n"
         "\n"
         "Options:\n"
         "  --headless            no tray icon or menu; one-line reports on standard output\n"
         "  --port N              the bridge's port (default " +
         std::to_string(defaultBridgePort) +
         ")\n"
         "  --device ADDR[:PORT]  the logger's address (default " +
         defaults.deviceHost + ":" + std::to_string(defaults.tcpPort) +
         ");\n"
         "                        overrides KARTSYNC_DEVICE\n"
         "  --save-new-to DIR     once, the first time the logger is found, save every\n"
         "                        session that DIR does not have yet\n"
         "  -v, --verbose         debug lines in the log on standard error\n"
         "  --version             print the version and exit\n"
         "  -h, --help            print this help and exit\n"
         "\n"
         "An option's value may also follow an equals sign (--port=47816). Other\n"
         "arguments are ignored with a warning. In headless mode SIGUSR1 stops a\n"
         "running download.\n"
         "\n" +
         environmentHelp();
}

}  // namespace vellastra
