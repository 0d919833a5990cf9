#include "app/command_line.h"

#include "app/environment_help.h"

namespace vellastra {
namespace {

// An empty value, a value that does not parse and 0 all leave the port as it is.
void applyPort(std::string_view value, std::uint16_t& port) {
  auto parsed = parseUInt16(value).value_or(0);
  if (parsed != 0) port = parsed;
}

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string_view>& arguments) {
  CommandLine result;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string_view argument = arguments[i];
    bool hasValue = i + 1 < arguments.size();
    if (argument == "--headless") {
      result.headless = true;
    } else if (argument == "--save-new-to" && hasValue) {
      result.saveFolder = std::string(arguments[++i]);
    } else if (argument == "--port" && hasValue) {
      applyPort(arguments[++i], result.port);
    } else if (argument == "-v" || argument == "--verbose") {
      result.verbose = true;
    } else if (argument == "--version") {
      result.version = true;
      break;
    } else if (argument == "--help") {
      result.help = true;
      break;
    }
  }
  return result;
}

std::string helpText() {
  return "Usage: vellastra [--headless] [options]\n"
         "\n"
         "Hands the sessions of a MyChron on this computer's Wi-Fi to " +
         siteHost +
         "\n"
         "through a bridge on 127.0.0.1, and saves new ones when asked.\n"
         "\n"
         "Options:\n"
         "  --headless          no tray icon or menu; one-line reports on standard output\n"
         "  --port N            the bridge's port (default " +
         std::to_string(defaultBridgePort) +
         ")\n"
         "  --save-new-to DIR   once, the first time the logger is found, save every\n"
         "                      session that DIR does not have yet\n"
         "  -v, --verbose       debug lines in the log on standard error\n"
         "  --version           print the version and exit\n"
         "  --help              print this help and exit\n"
         "\n"
         "Other arguments are ignored. In headless mode SIGUSR1 stops a running download.\n"
         "\n" +
         environmentHelp();
}

}  // namespace vellastra
