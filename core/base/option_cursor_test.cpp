#include "core/base/option_cursor.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace vellastra {
namespace {

// Each argument the cursor stops at: its name, with "=" and the value for
// the two that take one ("!" for a missing value), or " with " and a value
// given to one that takes none.
std::vector<std::string> walk(std::vector<std::string_view> arguments) {
  std::vector<std::string> seen;
  for (OptionCursor at(arguments); !at.atEnd(); at.next()) {
    std::string step(at.name());
    if (at.name() == "--port" || at.name() == "-o") {
      const auto value = at.takeValue();
      step += "=" + (value ? std::string(*value) : "!");
    } else if (const auto attached = at.attachedValue()) {
      step += " with " + std::string(*attached);
    }
    seen.push_back(step);
  }
  return seen;
}

TEST(OptionCursor, TakesValuesAfterEqualsOrAsTheNextArgument) {
  struct Case {
    std::vector<std::string_view> arguments;
    std::vector<std::string> seen;
  };
  const Case cases[] = {
      {{"--port=1", "--port", "2"}, {"--port=1", "--port=2"}},
      // The next argument is the value even when it looks like an option.
      {{"--port", "--headless", "-v"}, {"--port=--headless", "-v"}},
      {{"--port="}, {"--port="}},
      {{"--port"}, {"--port=!"}},
      // Only a long option carries "=value"; a short one takes the next.
      {{"-o=x", "-o", "y"}, {"-o=x", "-o=y"}},
      {{"--headless=yes", "a=b"}, {"--headless with yes", "a=b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(walk(c.arguments), c.seen) << c.arguments.front();
}

TEST(OptionCursor, NamesTheClosestOption) {
  constexpr std::array<std::string_view, 3> options = {"--headless", "--port", "-h"};
  EXPECT_EQ(closestOption("--headles", options), "--headless");
  EXPECT_EQ(closestOption("-headless", options), "--headless");
  EXPECT_EQ(closestOption("headless=1", options), "--headless");
  EXPECT_EQ(closestOption("--frobnicate", options), std::nullopt);
}

}  // namespace
}  // namespace vellastra
