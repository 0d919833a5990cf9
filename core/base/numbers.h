#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vellastra {

// The number rules of the environment, the command lines of the three
// programs and the session list.
// Integers: an optional "+" or "-" and ASCII digits, nothing else; a minus
// before a non-zero value is rejected for the unsigned types.
std::optional<std::uint16_t> parseUInt16(std::string_view text);
std::optional<std::uint64_t> parseUInt64(std::string_view text);
std::optional<std::int64_t> parseInt64(std::string_view text);
// A port to listen on or connect to: parseUInt16's rule, and not 0.
std::optional<std::uint16_t> parsePort(std::string_view text);
// The whole text read by strtod in the C locale; no leading white space.
// A value that is not a finite number ("inf", "nan", "1e999") does not parse.
std::optional<double> parseDouble(std::string_view text);

}  // namespace vellastra
