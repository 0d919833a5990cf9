/*
 * Wraps text at spaces to a width counted in characters as a reader sees them, not in bytes.
 * wrapText fills each line with as many words as fit, measuring each by characterCount.
 */
#include "app/desktop/wrap_text.h"

#include <utf8proc.h>

#include <vector>

namespace vellastra {

std::size_t characterCount(std::string_view text) {
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  auto left = static_cast<utf8proc_ssize_t>(text.size());
  std::size_t count = 0;
  utf8proc_int32_t previous = -1;
  utf8proc_int32_t state = 0;
  while (left > 0) {
    utf8proc_int32_t codepoint = -1;
    utf8proc_ssize_t used = utf8proc_iterate(bytes, left, &codepoint);
    if (used <= 0) {
      // A stray byte is a character of its own and breaks any cluster.
      ++count;
      previous = -1;
      state = 0;
      used = 1;
    } else if (previous < 0 || utf8proc_grapheme_break_stateful(previous, codepoint, &state)) {
      ++count;
      previous = codepoint;
    } else {
      previous = codepoint;
    }
    bytes += used;
    left -= used;
  }
  return count;
}

std::string wrapText(std::string_view text, std::size_t width) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t lineLength = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view word = text.substr(start, end - start);
    // Steps past the space; at the end of the text this gives size + 1, which ends the loop.
    start = end + 1;
    if (word.empty()) continue;
    const std::size_t wordLength = characterCount(word);
    // With width 10, "the bridge is up" gives "the bridge" (3 + 1 + 6) and "is up". A word longer
    // than the width gets a line to itself, uncut.
    if (lineLength > 0 && lineLength + 1 + wordLength <= width) {
      line.append(" ").append(word);
      lineLength += 1 + wordLength;
      continue;
    }
    if (lineLength > 0) lines.push_back(std::move(line));
    line = std::string(word);
    lineLength = wordLength;
  }
  if (lineLength > 0) lines.push_back(std::move(line));

  std::string wrapped;
  for (const std::string& each : lines) {
    if (!wrapped.empty()) wrapped += '\n';
    wrapped += each;
  }
  return wrapped;
}

}  // namespace vellastra
