#pragma once

#include <nlohmann/json.hpp>

#include "core/sessions/session_info.h"

namespace vellastra {

// A session as a JSON object with the bridge's keys: "name" always, every
// other key only when present.
nlohmann::json toJson(const SessionInfo& info);
// Throws std::invalid_argument when "name" is missing or a key holds the wrong
// kind of value. Unknown keys are ignored; null counts as absent.
SessionInfo sessionInfoFromJson(const nlohmann::json& j);

}  // namespace vellastra
