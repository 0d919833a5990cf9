#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vellastra {

// The code point at the start of UTF-8 text and the bytes it takes.
struct Decoded {
  std::int32_t codepoint;
  std::size_t length;
};

// Nothing when the text starts with an ill-formed sequence (or is empty).
std::optional<Decoded> decodeFirst(std::string_view s);

// The first `count` user-perceived characters (grapheme clusters) of `s`; an
// ill-formed byte counts as one character.
std::string_view firstCharacters(std::string_view s, std::size_t count);

}  // namespace vellastra
