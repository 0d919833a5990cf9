/*
 * Measures, trims and cuts UTF-8 text with utf8proc. All of it decodes through decodeFirst(),
 * whose empty result marks a byte to be handled alone. Counting and cutting go by the clusters of
 * CharacterWalk, trimming and width by single code points. The returned views point into the
 * caller's text, which must outlive them.
 */
#include "core/base/unicode_text.h"

#include <utf8proc.h>

#include <algorithm>

namespace vellastra {

std::optional<Decoded> decodeFirst(std::string_view s) {
  utf8proc_int32_t codepoint = -1;
  const utf8proc_ssize_t used =
      utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data()),
                       static_cast<utf8proc_ssize_t>(s.size()), &codepoint);
  // Zero means empty input and a negative result an ill-formed start. NUL is code point 0 with
  // length 1 and decodes normally.
  if (used <= 0 || codepoint < 0) return std::nullopt;
  return Decoded{codepoint, static_cast<std::size_t>(used)};
}

namespace {

bool isLineSpace(utf8proc_int32_t codepoint) {
  // The tab is a control character, not in category Zs, so it needs its own test.
  return codepoint == '\t' || utf8proc_category(codepoint) == UTF8PROC_CATEGORY_ZS;
}

}  // namespace

std::string_view trimmedLineSpace(std::string_view s) {
  while (!s.empty()) {
    std::optional<Decoded> first = decodeFirst(s);
    if (!first || !isLineSpace(first->codepoint)) break;
    s.remove_prefix(first->length);
  }
  while (!s.empty()) {
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::optional<Decoded> last = decodeFirst(s.substr(start));
    // The length must reach the end: in a space followed by a stray 80, `start` backs up to the
    // space, and without this test both bytes would be cut.
    if (!last || start + last->length != s.size() || !isLineSpace(last->codepoint)) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

std::optional<std::string_view> CharacterWalk::next() {
  if (offset_ >= text_.size()) return std::nullopt;
  const std::size_t start = offset_;
  std::optional<Decoded> decoded = decodeFirst(text_.substr(offset_));
  if (!decoded) {
    ++offset_;  // a stray byte stands alone
    return text_.substr(start, 1);
  }
  utf8proc_int32_t previous = decoded->codepoint;
  // Carries what came earlier in the cluster from one call to the next, and starts afresh for each
  // character.
  utf8proc_int32_t state = 0;
  offset_ += decoded->length;
  while (offset_ < text_.size()) {
    decoded = decodeFirst(text_.substr(offset_));
    // On a break, offset_ still stands before the code point just decoded, so the next call begins
    // with it.
    if (!decoded || utf8proc_grapheme_break_stateful(previous, decoded->codepoint, &state)) break;
    previous = decoded->codepoint;
    offset_ += decoded->length;
  }
  return text_.substr(start, offset_ - start);
}

std::size_t characterCount(std::string_view s) {
  std::size_t count = 0;
  for (CharacterWalk walk(s); walk.next();) ++count;
  return count;
}

std::string_view firstCharacters(std::string_view s, std::size_t count) {
  std::size_t length = 0;
  CharacterWalk walk(s);
  for (std::size_t taken = 0; taken < count; ++taken) {
    const std::optional<std::string_view> character = walk.next();
    if (!character) break;
    length += character->size();
  }
  return s.substr(0, length);
}

std::size_t displayWidth(std::string_view s) {
  std::size_t width = 0;
  while (!s.empty()) {
    const std::optional<Decoded> decoded = decodeFirst(s);
    if (!decoded) {
      width += 1;
      s.remove_prefix(1);
      continue;
    }
    width += static_cast<std::size_t>(std::max(0, utf8proc_charwidth(decoded->codepoint)));
    s.remove_prefix(decoded->length);
  }
  return width;
}

}  // namespace vellastra
