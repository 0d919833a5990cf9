#include "app/command_line.h"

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
    }
  }
  return result;
}

}  // namespace vellastra
