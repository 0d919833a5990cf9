#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace vellastra {

// The edits (insertions, deletions, substitutions, swaps of neighbours) that
// turn `a` into `b`.
std::size_t editDistance(std::string_view a, std::string_view b);

// The candidate that `word` most likely misspells, for a "did you mean"
// after a typo: the nearest one, when fewer than three edits and at most a
// third of its letters part them; the first of equals wins. A word shorter
// than three letters is too short to tell.
std::optional<std::string_view> closestWord(std::string_view word,
                                            std::span<const std::string_view> candidates);

}  // namespace vellastra
