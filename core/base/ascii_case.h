#pragma once

#include <string>
#include <string_view>

namespace vellastra {

// Letter case of ASCII letters only: HTTP names and tokens are ASCII, and
// other bytes must pass through unchanged.
std::string lowerAscii(std::string_view text);
std::string upperAscii(std::string_view text);
// Whether the texts are the same once their ASCII letters are in one case.
bool equalIgnoringAsciiCase(std::string_view a, std::string_view b);

}  // namespace vellastra
