#include "cli/json_output.h"

#include "core/bridge/bridge_records.h"

namespace vellastra {

std::string jsonLine(const nlohmann::json& document) {
  const std::string text = document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // dump() leaves DEL and the C1 controls as they are, and the console would
  // write them as escapes that are no JSON. In compact output they can only
  // stand inside strings, so escaping them by number here is exact.
  static constexpr char hexDigits[] = "0123456789abcdef";
  std::string line;
  line.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    const bool c1 = c == 0xc2 && i + 1 < text.size() &&
                    static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9f;
    if (c1) c = static_cast<unsigned char>(text[++i]);
    if (c1 || c == 0x7f) {
      line += "\\u00";
      line += hexDigits[c >> 4];
      line += hexDigits[c & 0xF];
    } else {
      line += static_cast<char>(c);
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

}  // namespace vellastra
