/*
 * Measures how well two colours stand apart and picks or adjusts a colour until it reads. Both
 * trayInk and readableOn judge by contrastRatio, which rests on the luminance of the linearised
 * channels.
 */
#include "desktop/colour_contrast.h"

#include <algorithm>
#include <cmath>

namespace vellastra {
namespace {

double linear(std::uint8_t channel) {
  const double c = channel / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

std::uint8_t mix(std::uint8_t from, std::uint8_t to, double share) {
  return static_cast<std::uint8_t>(std::lround(from + (to - from) * share));
}

}  // namespace

double relativeLuminance(Rgb colour) {
  return 0.2126 * linear(colour.r) + 0.7152 * linear(colour.g) + 0.0722 * linear(colour.b);
}

double contrastRatio(Rgb a, Rgb b) {
  const double la = relativeLuminance(a);
  const double lb = relativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Rgb trayInk(Rgb panel) {
  constexpr Rgb black{0, 0, 0};
  constexpr Rgb white{255, 255, 255};
  return contrastRatio(black, panel) >= contrastRatio(white, panel) ? black : white;
}

Rgb readableOn(Rgb colour, Rgb background, Rgb toward) {
  // In twentieths of the way, the first that reads.
  for (int step = 0; step <= 20; ++step) {
    // Step 0 tests the colour itself, so one that already reads comes back unchanged. Grey 160 on
    // white towards black fails at step 5 (120) and passes at step 6 (112).
    const double share = step / 20.0;
    const Rgb mixed{mix(colour.r, toward.r, share), mix(colour.g, toward.g, share),
                    mix(colour.b, toward.b, share)};
    if (contrastRatio(mixed, background) >= readableContrast) return mixed;
  }
  return toward;
}

}  // namespace vellastra
