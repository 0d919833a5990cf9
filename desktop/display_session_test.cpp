/*
 * Checks DisplaySession::of with a table of environments, comparing both the plugin list and the
 * description in each row.
 */
#include "desktop/display_session.h"

#include <gtest/gtest.h>

namespace vellastra {
namespace {

// The rows follow the order of the decisions. In the X11 session row, DISPLAY and WAYLAND_DISPLAY
// are both set, yet the description must name only DISPLAY, the one that is tried. In the
// "offscreen" rows the user's choice sets the plugin, while the description still prefers a real
// display and falls back to the choice itself.
TEST(DisplaySessionTest, PlatformsToTryFollowTheSession) {
  struct Case {
    const char* what;
    DisplaySession::Environment environment;
    std::optional<DisplaySession> session;
  };
  const Case cases[] = {
      {"nothing", {}, std::nullopt},
      {"empty values",
       {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}},
       std::nullopt},
      {"an X server", {{"DISPLAY", ":1"}}, DisplaySession{"xcb", "DISPLAY=:1"}},
      {"an X11 session that also names a Wayland display",
       {{"DISPLAY", ":1"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_SESSION_TYPE", "x11"}},
       DisplaySession{"xcb", "DISPLAY=:1"}},
      {"Wayland with its X server",
       {{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_SESSION_TYPE", "wayland"}},
       DisplaySession{"wayland;xcb", "WAYLAND_DISPLAY=wayland-0, DISPLAY=:0"}},
      {"Wayland alone",
       {{"WAYLAND_DISPLAY", "wayland-1"}},
       DisplaySession{"wayland", "WAYLAND_DISPLAY=wayland-1"}},
      {"the user's own choice",
       {{"DISPLAY", ":1"}, {"QT_QPA_PLATFORM", "offscreen"}},
       DisplaySession{"offscreen", "DISPLAY=:1"}},
      {"a choice without a display",
       {{"QT_QPA_PLATFORM", "offscreen"}},
       DisplaySession{"offscreen", "QT_QPA_PLATFORM=offscreen"}},
  };
  // Comparing optionals also covers the rows without a display: nullopt equals only nullopt.
  for (const Case& c : cases) EXPECT_EQ(DisplaySession::of(c.environment), c.session) << c.what;
}

}  // namespace
}  // namespace vellastra
