/*
 * Finds the candidate nearest to a mistyped word. `closestWord` passes over those whose length
 * alone rules them out and measures the rest with `editDistance`, which fills a table of distances
 * between the beginnings of both words.
 */
#include "core/base/closest_word.h"

#include <algorithm>
#include <vector>

namespace vellastra {

std::size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
      // Swapped neighbours cost one edit: for "lsit" and "list", d[3][3] becomes d[1][1] + 1 = 1
      // instead of 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

std::optional<std::string_view> closestWord(std::string_view word,
                                            std::span<const std::string_view> candidates) {
  if (word.size() < 3) return std::nullopt;
  std::optional<std::string_view> best;
  // Distances must be below this, so two edits are the most accepted.
  std::size_t bestDistance = 3;
  for (std::string_view candidate : candidates) {
    // Lengths further apart than the best distance so far cannot do better
    // (and a long word costs nothing to pass over).
    const std::size_t apart = word.size() > candidate.size() ? word.size() - candidate.size()
                                                             : candidate.size() - word.size();
    if (apart >= bestDistance) continue;
    const std::size_t distance = editDistance(word, candidate);
    // One edit needs a candidate of three letters or more, two edits one of six.
    if (distance < bestDistance && distance * 3 <= candidate.size()) {
      best = candidate;
      bestDistance = distance;
    }
  }
  return best;
}

}  // namespace vellastra
