#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vellastra {

// How UTF-8 text is measured everywhere: in user-perceived characters
// (extended grapheme clusters) for lengths and cuts, in terminal columns for
// alignment. A byte that starts no well-formed sequence (a stray byte) is a
// character of its own, one column wide, and never joins a cluster on either
// side.

// The code point at the start of UTF-8 text and the bytes it takes.
struct Decoded {
  std::int32_t codepoint;
  std::size_t length;
};

// Nothing when the text starts with an ill-formed sequence (or is empty).
std::optional<Decoded> decodeFirst(std::string_view s);

// Walks text one user-perceived character at a time.
class CharacterWalk {
 public:
  explicit CharacterWalk(std::string_view text) : text_(text) {}

  // The next character, or nothing at the end of the text.
  std::optional<std::string_view> next();

 private:
  std::string_view text_;
  std::size_t offset_ = 0;
};

// The number of user-perceived characters of `s`.
std::size_t characterCount(std::string_view s);

// The first `count` user-perceived characters of `s`.
std::string_view firstCharacters(std::string_view s, std::size_t count);

// `s` without the space at either end: tabs and the space separators (the
// space, no-break space, ideographic space, ...). Line breaks, the line and
// paragraph separators U+2028 and U+2029 among them, and NUL are not space
// and stay.
std::string_view trimmedLineSpace(std::string_view s);

// The columns `s` takes on a terminal: wide characters take two, combining
// marks none.
std::size_t displayWidth(std::string_view s);

}  // namespace vellastra
