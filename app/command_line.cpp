#include "app/command_line.h"

#include <algorithm>
#include <array>

#include "core/base/numbers.h"
#include "core/base/option_cursor.h"
#include "core/base/translation.h"
#include "core/link/environment_help.h"

namespace vellastra {
namespace {

// A value that is no port number leaves the port as it is, with a warning.
void applyPort(std::string_view value, CommandLine& line) {
  if (const auto port = parsePort(value)) {
    line.port = *port;
  } else {
    line.warnings.push_back(ignoredSettingText(
        "--port", value, tr("not a port number from 1 to 65535"), std::to_string(line.port)));
  }
}

constexpr std::array<std::string_view, 11> knownOptions = {
    "--headless", "--save-new-to", "--join-when-seen", "--port", "--device", "--keepalive-port",
    "--verbose",  "--no-sandbox",  "--version",        "--help", "-h",
};

bool takesValue(std::string_view name) {
  return name == "--save-new-to" || name == "--port" || name == "--device" ||
         name == "--keepalive-port";
}

std::string unknownArgumentWarning(std::string_view argument) {
  const std::string given(argument);
  const auto option = closestOption(argument, knownOptions);
  if (argument.starts_with('-')) {
    return option
               ? fillIn(tr("ignoring unknown option '{1}' (did you mean {2}?)"), {given, *option})
               : fillIn(tr("ignoring unknown option '{1}'"), {given});
  }
  return option ? fillIn(tr("ignoring '{1}' (did you mean {2}?)"), {given, *option})
                : fillIn(tr("ignoring '{1}'"), {given});
}

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string_view>& arguments) {
  CommandLine result;
  for (OptionCursor at(arguments); !at.atEnd(); at.next()) {
    const std::string_view argument = at.argument();
    const std::string_view name = at.name();
    std::optional<std::string_view> value;
    if (takesValue(name)) {
      value = at.takeValue();
      if (!value) {
        result.warnings.push_back(
            fillIn(tr("ignoring {1}: it needs a value after it"), {std::string(name)}));
        continue;
      }
    } else if (at.attachedValue() &&
               std::find(knownOptions.begin(), knownOptions.end(), name) != knownOptions.end()) {
      result.warnings.push_back(fillIn(tr("ignoring '{1}': {2} takes no value"),
                                       {std::string(argument), std::string(name)}));
      continue;
    }
    if (argument == "--headless") {
      result.headless = true;
    } else if (argument == "--join-when-seen") {
      result.joinWhenSeen = true;
    } else if (name == "--save-new-to") {
      result.saveFolder = std::string(*value);
    } else if (name == "--port") {
      applyPort(*value, result);
    } else if (name == "--device") {
      result.device = std::string(*value);
    } else if (name == "--keepalive-port") {
      result.keepalivePort = std::string(*value);
    } else if (argument == "-v" || argument == "--verbose") {
      result.verbose = true;
    } else if (argument == "--no-sandbox") {
      result.noSandbox = true;
    } else if (argument == "--version") {
      result.version = true;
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

LinkConfig linkConfigFor(const CommandLine& commandLine,
                         std::map<std::string, std::string> environment,
                         std::vector<std::string>& warnings) {
  // An option that can be used stands in for its variable, which is then not
  // read at all; one that cannot leaves the variable's value in place.
  if (commandLine.device && readDeviceAddress(*commandLine.device)) {
    environment.erase("KARTSYNC_DEVICE");
  }
  if (commandLine.keepalivePort && parsePort(*commandLine.keepalivePort)) {
    environment.erase("KARTSYNC_KEEPALIVE_PORT");
  }
  LinkConfig config = LinkConfig::fromEnvironment(environment, &warnings);
  if (commandLine.device) {
    if (auto warning = config.useDevice("--device", *commandLine.device)) {
      warnings.push_back(std::move(*warning));
    }
  }
  if (commandLine.keepalivePort) {
    if (auto warning = config.useKeepalivePort("--keepalive-port", *commandLine.keepalivePort)) {
      warnings.push_back(std::move(*warning));
    }
  }
  return config;
}

std::string helpText() {
  return fillIn(tr("Usage: vellastra [--headless] [options]\n"
                   "\n"
                   "Hands the sessions of a MyChron on this computer's Wi-Fi to {1}\n"
                   "through a bridge on 127.0.0.1, and saves new ones when asked.\n"
                   "\n"),
                {siteHost}) +
         fillIn(tr("Options:\n"
                   "  --headless            no tray icon or menu; one-line reports on standard "
                   "output\n"
                   "  --port N              the bridge's port on 127.0.0.1 (default {1})\n"),
                {std::to_string(defaultBridgePort)}) +
         deviceOptionsHelp() +
         tr("  --no-sandbox          run unprotected, for debugging: nothing then limits what\n"
            "                        the agent may read, write or start\n") +
         tr("  --save-new-to DIR     once, the first time the logger is found, save every\n"
            "                        session that DIR does not have yet\n"
            "  --join-when-seen      headless: each time a MyChron's Wi-Fi comes in range, join\n"
            "                        it through NetworkManager, save what is new (into the\n"
            "                        --save-new-to folder, else the session folder) and go\n"
            "                        back to the previous network\n"
            "  -v, --verbose         debug lines in the log on standard error\n"
            "  --version             print the version and exit\n"
            "  -h, --help            print this help and exit\n"
            "\n") +
         tr("--device and --keepalive-port win over KARTSYNC_DEVICE and\n"
            "KARTSYNC_KEEPALIVE_PORT. An option's value may also follow an equals sign\n"
            "(--port=47816). Other arguments, and values that cannot be used, are ignored\n"
            "with a warning. In headless mode SIGUSR1 stops a running download, and a\n"
            "bridge that cannot start ends the program with exit status 1.\n"
            "\n") +
         environmentHelp();
}

}  // namespace vellastra
