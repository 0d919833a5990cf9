/*
 * Copies the environ array into a map, splitting each entry at its first '=', so "A=b=c" gives A
 * the value "b=c".
 */
#include "core/base/process_environment.h"

#include <string_view>

extern char** environ;

namespace vellastra {

std::map<std::string, std::string> processEnvironment() {
  std::map<std::string, std::string> environment;
  // environ itself can be null, for instance after clearenv.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    environment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
  }
  return environment;
}

}  // namespace vellastra
