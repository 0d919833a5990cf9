#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace vellastra {

// The one writer of JSON text, for the bridge's bodies and kartsync's --json
// alike: nlohmann's compact dump, keys in ascending byte order (its objects
// are sorted maps), characters beyond ASCII as UTF-8, and no control
// character left in the text: nlohmann escapes the C0 ones, and DEL and the
// C1 ones, which it writes as they are, are escaped as escapeControls does.
// Each byte of a string that is not UTF-8 is written as U+FFFD.
std::string jsonText(const nlohmann::json& document);

// The same, but nothing when a string is not UTF-8, for a reply whose body
// must then be another.
std::optional<std::string> exactJsonText(const nlohmann::json& document);

}  // namespace vellastra
