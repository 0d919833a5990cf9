#include "core/base/closest_word.h"

#include <array>

#include <gtest/gtest.h>

namespace vellastra {
namespace {

TEST(ClosestWordTest, SuggestsOnlyANearCandidate) {
  constexpr std::array<std::string_view, 6> words = {"serve",    "diagnose", "list",
                                                     "download", "save-new", "watch"};
  struct Case {
    std::string_view typed;
    std::optional<std::string_view> suggested;
  };
  const Case cases[] = {
      {"lsit", "list"},         // neighbours swapped
      {"dowload", "download"},  // a letter left out
      {"savenew", "save-new"},
      {"serv", "serve"},
      {"wathc", "watch"},
      {"diagnsoe", "diagnose"},
      {"lst", "list"},       // one edit of four letters
      {"lx", std::nullopt},  // too short to tell
      {"lis", "list"},
      {"upload", std::nullopt},    // too many edits
      {"fetch", std::nullopt},     // nothing near
      {"list", "list"},            // itself
      {"l1st-all", std::nullopt},  // more than a third of the letters
  };
  for (const Case& c : cases) EXPECT_EQ(closestWord(c.typed, words), c.suggested) << c.typed;
}

}  // namespace
}  // namespace vellastra
