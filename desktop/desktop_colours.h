#pragma once

#include <optional>
#include <string_view>

#include "desktop/colour_contrast.h"

namespace vellastra {

// The colour of windows in LXQt's palette (lxqt.conf's [Palette]
// window_color, "#rrggbb"), which its panel's theme goes with. LXQt 1.2 gives
// programs of Qt 6 no palette of its own, so this is how the tray icon's
// pictures learn whether the panel is light or dark; nothing when the file
// names none.
std::optional<Rgb> lxqtWindowColour(std::string_view settings);

// "#rrggbb", as SVG takes a colour.
std::string hexColour(Rgb colour);

}  // namespace vellastra
