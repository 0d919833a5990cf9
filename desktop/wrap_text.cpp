/*
 * Wraps greedily: a word joins the current line if it fits there, and otherwise starts the next
 * one.
 */
#include "desktop/wrap_text.h"

#include <vector>

#include "core/base/unicode_text.h"

namespace vellastra {

std::string wrapText(std::string_view text, std::size_t width) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t lineLength = 0;
  std::size_t start = 0;
  // After the last word start is size() + 1, which ends the loop before substr could go out of
  // range.
  while (start <= text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view word = text.substr(start, end - start);
    start = end + 1;
    if (word.empty()) continue;
    const std::size_t wordLength = characterCount(word);
    // The 1 is the joining space: at width 9, "aaaa bbbb" fits (4 + 1 + 4), "aaaa bbbbb" does not.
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
