#include "core/base/unicode_text.h"

#include <utf8proc.h>

namespace vellastra {

std::optional<Decoded> decodeFirst(std::string_view s) {
  utf8proc_int32_t codepoint = -1;
  const utf8proc_ssize_t used =
      utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data()),
                       static_cast<utf8proc_ssize_t>(s.size()), &codepoint);
  if (used <= 0 || codepoint < 0) return std::nullopt;
  return Decoded{codepoint, static_cast<std::size_t>(used)};
}

std::string_view firstCharacters(std::string_view s, std::size_t count) {
  std::size_t offset = 0;
  std::size_t characters = 0;
  utf8proc_int32_t previous = -1;
  utf8proc_int32_t state = 0;
  while (offset < s.size()) {
    const std::optional<Decoded> decoded = decodeFirst(s.substr(offset));
    const utf8proc_int32_t codepoint = decoded ? decoded->codepoint : 0xFFFD;
    const bool starts =
        previous < 0 || utf8proc_grapheme_break_stateful(previous, codepoint, &state);
    if (starts && characters++ == count) break;
    previous = codepoint;
    offset += decoded ? decoded->length : 1;
  }
  return s.substr(0, offset);
}

}  // namespace vellastra
