#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vellastra {

// Breaks the text at spaces into lines of at most `width` user-perceived characters, joined
// with "\n". Runs of spaces collapse; a word longer than the width stands
// alone on its line, unbroken; line breaks already in the text stay inside
// their words.
std::string wrapText(std::string_view text, std::size_t width);

}  // namespace vellastra
