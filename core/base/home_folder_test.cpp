/*
 * Runs resolveSaveFolder over a table of typed texts with a fixed home and current folder, so the
 * results depend on neither the environment nor the disk.
 */
#include "core/base/home_folder.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vellastra {
namespace {

TEST(HomeFolderTest, ResolvesWhatTheUserTyped) {
  const std::filesystem::path home = "/home/racer";
  const std::filesystem::path current = "/work/here";
  const std::vector<std::pair<std::string, std::filesystem::path>> cases = {
      {"~", "/home/racer"},
      {"~/", "/home/racer/"},
      {"~/karts/sessions", "/home/racer/karts/sessions"},
      {"sessions", "/work/here/sessions"},
      {"./a/../b", "/work/here/./a/../b"},
      {"/srv/sessions", "/srv/sessions"},
      // Only the user's own home is expanded.
      {"~other/x", "/work/here/~other/x"},
      {"a~/b", "/work/here/a~/b"},
      {"", "/work/here/"},
  };
  for (const auto& [text, expected] : cases) {
    // Paths compare element by element without being normalised, so a trailing slash counts:
    // "/home/racer/" has an empty last element and differs from "/home/racer".
    EXPECT_EQ(resolveSaveFolder(text, home, current), expected) << text;
  }
}

}  // namespace
}  // namespace vellastra
