#pragma once

#include <cstdint>

namespace vellastra {

// A colour of the screen, 8 bits a channel in sRGB.
struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// The relative luminance of the web's accessibility rules: 0 for black, 1 for
// white.
double relativeLuminance(Rgb colour);
// (lighter + 0.05) / (darker + 0.05): 1 for equal colours, 21 for black on
// white. Text needs 4.5 to read well.
double contrastRatio(Rgb a, Rgb b);

inline constexpr double readableContrast = 4.5;

// The icon's ink on a panel of this colour: black or white, whichever stands
// out more. One of them always reaches `readableContrast`.
Rgb trayInk(Rgb panel);

// `colour`, moved towards `toward` just far enough to read on `background`
// with `readableContrast`; `toward` itself when even that is not enough.
Rgb readableOn(Rgb colour, Rgb background, Rgb toward);

}  // namespace vellastra
