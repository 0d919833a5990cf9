#include "core/base/json_text.h"

#include "core/base/text.h"

namespace vellastra {

// In compact output DEL and the C1 controls can only stand inside strings,
// so escaping them in the whole text is exact.

std::string jsonText(const nlohmann::json& document) {
  return escapeControls(document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::optional<std::string> exactJsonText(const nlohmann::json& document) {
  try {
    return escapeControls(document.dump());
  } catch (const nlohmann::json::type_error&) {
    return std::nullopt;  // a string that is not UTF-8
  }
}

}  // namespace vellastra
