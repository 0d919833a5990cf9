#include "cli/json_output.h"

#include <string.h>

#include "core/base/json_text.h"
#include "core/bridge/bridge_records.h"

namespace vellastra {

nlohmann::json errorJson(const DeviceError& error) {
  const ErrorBody body = errorBodyFor(error);
  nlohmann::json j = {{"error", body.error}, {"message", body.message}};
  if (body.advice) j["advice"] = *body.advice;
  return j;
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
