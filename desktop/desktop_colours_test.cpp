/*
 * Runs lxqtWindowColour over small settings texts, one table row for each way a colour can be
 * found or missed.
 */
#include "desktop/desktop_colours.h"

#include <gtest/gtest.h>

namespace vellastra {
namespace {

TEST(DesktopColoursTest, LxqtWindowColourComesFromThePaletteOnly) {
  struct Case {
    const char* what;
    const char* settings;
    std::optional<Rgb> colour;
  };
  // "#12345" fails on its length, while "#12345g" has the right length and fails on its last digit
  // pair. The CRLF row needs the carriage return trimmed from both the group's line and the value.
  const Case cases[] = {
      {"the dark palette", "[General]\ntheme=dark\n\n[Palette]\nwindow_color=#232323\n",
       Rgb{0x23, 0x23, 0x23}},
      {"spaces and CRLF", "[Palette]\r\n  window_color = #EFEFEF \r\n", Rgb{0xef, 0xef, 0xef}},
      {"the key of another group", "[Qt]\nwindow_color=#000000\n[Palette]\n", std::nullopt},
      {"no palette", "[General]\ntheme=light\n", std::nullopt},
      {"not a colour", "[Palette]\nwindow_color=#12345\n", std::nullopt},
      {"not hex", "[Palette]\nwindow_color=#12345g\n", std::nullopt},
      {"a name", "[Palette]\nwindow_color=black\n", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(lxqtWindowColour(c.settings), c.colour) << c.what;
}

}  // namespace
}  // namespace vellastra
