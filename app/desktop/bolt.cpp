/*
 * Computes the bolt's outline and style as plain numbers, free of any drawing library. boltDrawing
 * insets the image area and has boltPath fit the design's six points into it; the SVG icon goes
 * the same way, so it shares its shape with every other user of boltDrawing.
 */
#include "app/desktop/bolt.h"

#include <algorithm>
#include <charconv>

namespace vellastra {
namespace {

// Decimal text in the C locale, short enough for SVG.
std::string number(double value) {
  char buffer[32];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
  std::string text(buffer, result.ptr);
  while (text.ends_with('0')) text.pop_back();
  // Two decimals always leave a point in the text, which stops the loop above: 100.00 becomes
  // "100." and then "100", never "1".
  if (text.ends_with('.')) text.pop_back();
  return text;
}

}  // namespace

std::array<BoltPoint, 6> boltPath(const BoltRect& area) {
  constexpr BoltExtent e = extentOf(boltDesign);
  const double spanX = e.maxX - e.minX;
  const double spanY = e.maxY - e.minY;
  // The smaller ratio keeps the proportions and fits both sides. A design 10 wide and 20 high in a
  // 40 by 40 area gets scale 2, fills the height, and is centred with 10 left free on either side.
  const double scale = std::min(area.height / spanY, area.width / spanX);
  const double offsetX = (area.width - spanX * scale) * 0.5 + area.x;
  const double offsetY = 0.5 * (area.height - spanY * scale) + area.y;
  std::array<BoltPoint, 6> points;
  for (std::size_t i = 0; i < points.size(); ++i) {
    points[i] = {(boltDesign[i].x - e.minX) * scale + offsetX,
                 (boltDesign[i].y - e.minY) * scale + offsetY};
  }
  return points;
}

BoltDrawing boltDrawing(const BoltRect& image, bool filled) {
  // Insets and line width are given for an image of side boltImageSize and grow with the shorter
  // side.
  const double scale = std::min(image.width, image.height) / boltImageSize;
  const BoltRect area{image.x + boltInsetX * scale, image.y + boltInsetY * scale,
                      image.width - 2 * boltInsetX * scale, image.height - 2 * boltInsetY * scale};
  return {boltPath(area), filled, filled ? 0.0 : boltLineWidth * scale};
}

bool boltFilled(LinkPhase::Case phase) {
  switch (phase) {
    case LinkPhase::Case::found:
    case LinkPhase::Case::downloading:
    case LinkPhase::Case::working: return true;
    case LinkPhase::Case::bridgeFailed:
    case LinkPhase::Case::silent:
    case LinkPhase::Case::starting:
    case LinkPhase::Case::waiting: return false;
  }
  // Reached only by a value outside the enumeration; with no default above, compilers can warn
  // about a phase left out.
  return false;
}

std::string applicationIconSvg() {
  constexpr double size = 256;
  const BoltDrawing bolt = boltDrawing({32, 32, size - 64, size - 64}, true);
  std::string points;
  for (const BoltPoint& p : bolt.points) {
    if (!points.empty()) points += ' ';
    points += number(p.x) + "," + number(p.y);
  }
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" "
         "viewBox=\"0 0 256 256\">\n"
         "  <rect x=\"8\" y=\"8\" width=\"240\" height=\"240\" rx=\"48\" fill=\"#1f2933\"/>\n"
         "  <polygon points=\"" +
         points +
         "\" fill=\"#ffb400\" stroke=\"#ffb400\" stroke-width=\"6\" stroke-linejoin=\"round\"/>\n"
         "</svg>\n";
}

}  // namespace vellastra
