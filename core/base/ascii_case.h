#pragma once

#include <string>
#include <string_view>

namespace vellastra {

// Letter case of ASCII letters only: HTTP names and tokens are ASCII, and
// other bytes must pass through unchanged.
std::string lowerAscii(std::string_view text);
std::string upperAscii(std::string_view text);

}  // namespace vellastra
