#include "cli/json_output.h"

#include <string.h>

#include "core/base/text.h"
#include "core/bridge/bridge_records.h"

namespace vellastra {

std::string jsonLine(const nlohmann::json& document) {
  const std::string text = document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // dump() leaves DEL and the C1 controls as they are, and the console would
  // write them as escapes that are no JSON. In compact output they can only
  // stand inside strings, so escaping them by number here is exact.
  std::string line;
  line.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x7f') {
      appendJsonEscape(line, 0x7f);
    } else if (const unsigned char c1 = c1ControlAt(text, i)) {
      appendJsonEscape(line, c1);
      ++i;
    } else {
      line += text[i];
    }
  }
  return line;
}

nlohmann::json errorJson(const DeviceError& error) {
  const ErrorBody body = errorBodyFor(error);
  nlohmann::json j = {{"error", body.error}, {"message", body.message}};
  if (body.advice) j["advice"] = *body.advice;
  return j;
}

nlohmann::json errorJson(const std::string& code, const std::string& message) {
  return {{"error", code}, {"message", message}};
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
