/*
 * Checks the texts made from link states and the equality of phases. One table pairs phases with
 * their expected title, hint and badge, and a single loop reads each row twice, first as it is and
 * then with a stop pending. Smaller tests cover the time left, the last outcome and the payloads
 * that tell phases apart. Larger sizes are expected through humanBytes, so these tests do not fix
 * how it words them.
 */
#include "app/link_state.h"

#include <gtest/gtest.h>

#include "core/base/text.h"
#include "core/link/link_config.h"

namespace vellastra {
namespace {

// One row of the table. An absent hint is nullopt, which differs from an empty string, while a
// missing badge is an empty string. The title also labels the row when a later check fails.
struct TextCase {
  LinkPhase phase;
  std::string title;
  std::optional<std::string> hint;
  std::string badge;
};

TEST(LinkStateTest, TextsOfEveryPhase) {
  // Spelled out in full, so it matches only where platformWords() gives "This computer" as the
  // start of the sentence.
  const std::string silentHint =
      "This computer is on 10.0.0.7, but nothing answers there as a MyChron. Check the logger is "
      "on "
      "with Menu > Wi-Fi set to AUTO or ON, and that Race Studio is closed: the MyChron takes one "
      "connection at a time.";
  // The three download rows cover an ordinary share, a share above the size, and a size of 0,
  // where the percentage is 0 and the badge stays empty.
  const std::vector<TextCase> cases = {
      {LinkPhase::bridgeFailed("Port 1 is taken."), "Could not start the link for " + siteHost,
       "Port 1 is taken.", "!"},
      {LinkPhase::silent("10.0.0.7"), "No MyChron answering", silentHint, ""},
      {LinkPhase::found("10.0.0.1"), "MyChron found at 10.0.0.1",
       "On " + siteHost + ", choose Download from MyChron (WiFi), or save new sessions here.", ""},
      {LinkPhase::downloading({"a_0012.xrz", 512, 2048}), "Downloading a_0012.xrz: 25%",
       "512 B of " + humanBytes(2048), "25%"},
      // More received than announced stays at 100.
      {LinkPhase::downloading({"a_0012.xrz", 3000, 2048}), "Downloading a_0012.xrz: 100%",
       humanBytes(3000) + " of " + humanBytes(2048), "100%"},
      {LinkPhase::downloading({"a_0012.xrz", 10, 0}), "Downloading a_0012.xrz: 0%", "10 B of 0 B",
       ""},
      {LinkPhase::starting(), "Starting…", std::nullopt, ""},
      {LinkPhase::waiting(), "Waiting for a MyChron",
       "Join the MyChron's Wi-Fi (AiM-MYC5- and its serial number) to download.", ""},
      {LinkPhase::working(), "Talking to the MyChron…", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    // The last field is the time left; leaving it absent makes the download hints end at the
    // sizes.
    LinkState state{c.phase, std::nullopt, false, std::nullopt};
    EXPECT_EQ(title(state), c.title);
    EXPECT_EQ(hint(state), c.hint) << c.title;
    EXPECT_EQ(badge(state), c.badge) << c.title;

    // A pending stop overrides the title and the hint, never the badge.
    state.stopping = true;
    EXPECT_EQ(title(state), "Stopping…") << c.title;
    EXPECT_EQ(hint(state), "The MyChron lets go at the end of the piece it is sending.") << c.title;
    EXPECT_EQ(badge(state), c.badge) << c.title;
  }
}

TEST(LinkStateTest, DownloadHintCarriesTheTimeLeft) {
  // The 20 is the seconds left, below the 60 at which the wording changes.
  LinkState state{LinkPhase::downloading({"a_0001.xrz", 1000000, 3000000}), std::nullopt, false,
                  20};
  EXPECT_EQ(hint(state),
            humanBytes(1000000) + " of " + humanBytes(3000000) + ", under a minute left");
}

TEST(LinkStateTest, TimeLeftText) {
  // The rows sit on both sides of each change: 59 and 60, 89 and 90, then 149 and 150 where
  // rounding moves up. A negative time reads like 0, and an hour is still told in minutes.
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {-5, "under a minute left"},     {0, "under a minute left"},    {59, "under a minute left"},
      {60, "about a minute left"},     {89, "about a minute left"},   {90, "about 2 minutes left"},
      {149, "about 2 minutes left"},   {150, "about 3 minutes left"}, {209, "about 3 minutes left"},
      {3600, "about 60 minutes left"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(timeLeftText(seconds), text) << seconds;
}

TEST(LinkStateTest, LastLineUsesTheFormatter) {
  LinkState state;
  // Ignores its argument, so the expected line depends on neither the clock nor the time zone.
  auto formatter = [](std::chrono::system_clock::time_point) { return std::string("14:03"); };
  EXPECT_EQ(lastLine(state, formatter), std::nullopt);
  state.last = BridgeSnapshot::Outcome{"Sent a_0001.xrz (2 KB) to x.", false, {}};
  EXPECT_EQ(lastLine(state, formatter), "14:03: Sent a_0001.xrz (2 KB) to x.");
}

TEST(LinkStateTest, PhasesDifferByPayload) {
  EXPECT_EQ(LinkPhase::found("10.0.0.1"), LinkPhase::found("10.0.0.1"));
  EXPECT_NE(LinkPhase::found("10.0.0.1"), LinkPhase::found("10.0.0.2"));
  // The same text under another case must still differ.
  EXPECT_NE(LinkPhase::found("10.0.0.1"), LinkPhase::silent("10.0.0.1"));
  // Only the received count changes here, so progress alone makes a phase unequal.
  EXPECT_NE(LinkPhase::downloading({"a", 1, 2}), LinkPhase::downloading({"a", 2, 2}));
}

}  // namespace
}  // namespace vellastra
