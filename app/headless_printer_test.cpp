/*
 * Feeds a series of link states to one HeadlessPrinter and checks which of them print a line and
 * what it says. The printer writes into a vector, so a silent step shows as an unchanged count. A
 * separate test covers the word line of a download whose size is unknown.
 */
#include "app/headless_printer.h"

#include <gtest/gtest.h>

#include "core/link/link_config.h"

namespace vellastra {
namespace {

// Builds a state from a phase and the stopping flag, leaving its two optional members empty.
LinkState in(LinkPhase phase, bool stopping = false) {
  return {std::move(phase), std::nullopt, stopping, std::nullopt};
}

TEST(HeadlessPrinterTest, PrintsOnlyWhenTheWordLineChanges) {
  struct Step {
    LinkState state;
    std::optional<std::string> printed;
  };
  // The order matters: a step is judged against the word line left by the steps before it, so
  // moving or removing one can change what a later one should print. A nullopt marks a step that
  // has to stay silent.
  const std::vector<Step> steps = {
      {in(LinkPhase::starting()), "state: starting: Starting…"},
      {in(LinkPhase::waiting()), "state: waiting: Waiting for a MyChron"},
      {in(LinkPhase::waiting()), std::nullopt},
      {in(LinkPhase::found("127.0.0.1")), "state: found: MyChron found at 127.0.0.1"},
      // Another address is the same word line.
      {in(LinkPhase::found("127.0.0.2")), std::nullopt},
      {in(LinkPhase::downloading({"a_0012.xrz", 41, 100})),
       "state: downloading 41%: Downloading a_0012.xrz: 41%"},
      {in(LinkPhase::downloading({"a_0012.xrz", 415, 1000})), std::nullopt},
      {in(LinkPhase::downloading({"a_0013.xrz", 41, 100})), std::nullopt},
      {in(LinkPhase::downloading({"a_0012.xrz", 42, 100})),
       "state: downloading 42%: Downloading a_0012.xrz: 42%"},
      {in(LinkPhase::downloading({"a_0012.xrz", 42, 100}), true),
       "state: downloading 42% stopping: Stopping…"},
      {in(LinkPhase::working(), true), "state: working stopping: Stopping…"},
      {in(LinkPhase::working()), "state: working: Talking to the MyChron…"},
      {in(LinkPhase::silent("10.0.0.7")), "state: silent: No MyChron answering"},
      {in(LinkPhase::bridgeFailed("taken")),
       "state: bridge-failed: Could not start the link for " + siteHost},
  };
  std::vector<std::string> lines;
  HeadlessPrinter printer([&](const std::string& line) { lines.push_back(line); });
  for (const auto& step : steps) {
    std::size_t before = lines.size();
    printer.show(step.state);
    if (step.printed) {
      // Exactly one new line is required; ASSERT also keeps back() from being called on an empty
      // vector.
      ASSERT_EQ(lines.size(), before + 1) << *step.printed;
      EXPECT_EQ(lines.back(), *step.printed);
    } else {
      EXPECT_EQ(lines.size(), before) << title(step.state);
    }
  }
}

TEST(HeadlessPrinterTest, WordLineOfADownloadOfUnknownSizeHasNoPercentage) {
  EXPECT_EQ(wordLine(in(LinkPhase::downloading({"a_0012.xrz", 41, 0}))), "downloading");
}

}  // namespace
}  // namespace vellastra
