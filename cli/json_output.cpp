#include "cli/json_output.h"

#include <string.h>

#include "core/base/json_text.h"

namespace vellastra {

// In the user's language for the human output; --json runs under
// KeepEnglish, so its document reads as the bridge's.
nlohmann::json errorJson(const DeviceError& error) {
  return {{"error", error.code()}, {"message", error.shown()}, {"advice", error.shownAdvice()}};
}

nlohmann::json errorJson(const std::string& code, const std::string& message) {
  return {{"error", code}, {"message", message}};
}

std::string eventLine(std::string_view event, nlohmann::json fields) {
  fields["event"] = event;
  return jsonText(fields);
}

nlohmann::json stoppedJson(int signal) {
  const char* abbreviation = ::sigabbrev_np(signal);
  const std::string name =
      abbreviation ? "SIG" + std::string(abbreviation) : "signal " + std::to_string(signal);
  nlohmann::json j = errorJson("cancelled", "Stopped by " + name + ".");
  j["signal"] = name;
  return j;
}

}  // namespace vellastra
