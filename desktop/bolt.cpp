/*
 * Turns the bolt design into drawings: it fits the shape into a rectangle, splits a tray image
 * between bolt and badge, and writes the application and tray icons as SVG text. boltPath() does
 * the fitting for all of them, with boltDrawing() adding the insets and line width. trayIconName()
 * gives the names under which the tray icons are installed.
 */
#include "desktop/bolt.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace vellastra {
namespace {

// Decimal text in the C locale, short enough for SVG.
std::string number(double value) {
  // std::to_chars ignores the locale, so the decimal sign stays a point and cannot be mistaken for
  // the commas between coordinates. Trailing zeros go, then a bare point: 12.50 gives "12.5" and
  // 100.00 gives "100".
  char buffer[32];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
  std::string text(buffer, result.ptr);
  while (text.ends_with('0')) text.pop_back();
  if (text.ends_with('.')) text.pop_back();
  return text;
}

std::string pointsText(const std::array<BoltPoint, 6>& points) {
  std::string text;
  for (const BoltPoint& p : points) {
    if (!text.empty()) text += ' ';
    text += number(p.x) + "," + number(p.y);
  }
  return text;
}

// A band of `width` along the segment from a to b, as a closed path.
std::string bandPath(BoltPoint a, BoltPoint b, double width) {
  const double dx = b.x - a.x;
  const double dy = b.y - a.y;
  const double length = std::hypot(dx, dy);
  // The segment's normal, half the width long; a and b must differ, or the length divides by zero.
  // From (0,0) to (10,0) with width 2 it is (0,1), giving the corners (0,1), (10,1), (10,-1) and
  // (0,-1).
  const double nx = -dy / length * width / 2;
  const double ny = dx / length * width / 2;
  return "M" + number(a.x + nx) + "," + number(a.y + ny) + " L" + number(b.x + nx) + "," +
         number(b.y + ny) + " L" + number(b.x - nx) + "," + number(b.y - ny) + " L" +
         number(a.x - nx) + "," + number(a.y - ny) + " Z";
}

// A round join: a circle of `width` about p, as a closed path of two arcs.
std::string dotPath(BoltPoint p, double width) {
  const std::string r = number(width / 2);
  // Two half circles, because an SVG arc that ends where it starts draws nothing. For p at (5,5)
  // and width 2 the path starts at (4,5), goes 2 to the right and comes back.
  return "M" + number(p.x - width / 2) + "," + number(p.y) + " a" + r + "," + r + " 0 1,0 " +
         number(width) + ",0 a" + r + "," + r + " 0 1,0 " + number(-width) + ",0 Z";
}

}  // namespace

std::array<BoltPoint, 6> boltPath(const BoltRect& area) {
  constexpr BoltExtent e = extentOf(boltDesign);
  const double spanX = e.maxX - e.minX;
  const double spanY = e.maxY - e.minY;
  // The tighter direction sets the scale, so the bolt keeps its proportions and is centred in the
  // other. A design spanning 5 by 10 in a 20 by 20 area gets scale 2, is 10 wide and starts 5 from
  // the left.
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
  // Insets and line width follow the smaller side, so they keep their proportion to the icon at
  // any size.
  const double scale = std::min(image.width, image.height) / boltImageSize;
  const BoltRect area{image.x + boltInsetX * scale, image.y + boltInsetY * scale,
                      image.width - 2 * boltInsetX * scale, image.height - 2 * boltInsetY * scale};
  return {boltPath(area), filled, filled ? 0.0 : boltLineWidth * scale};
}

TrayIconLayout trayIconLayout(const BoltRect& image, bool withBadge) {
  if (!withBadge) {
    // The largest centred square: an image of 24 by 18 gives a side of 18 that starts 3 from the
    // left. The badge rectangle stays empty.
    const double side = std::min(image.width, image.height);
    return {{image.x + (image.width - side) / 2, image.y + (image.height - side) / 2, side, side},
            {}};
  }
  // The badge takes a strip along the bottom over the full width, and the bolt gets the height
  // that is left.
  const double badgeHeight = image.height * badgeHeightShare;
  return {{image.x, image.y, image.width, image.height - badgeHeight},
          {image.x, image.y + image.height - badgeHeight, image.width, badgeHeight}};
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
  // Reached only for a value outside the enumerators; the switch has no default, so compilers can
  // warn about a phase it lacks.
  return false;
}

std::string applicationIconSvg() {
  constexpr double size = 256;
  // A margin of 32 on each side leaves 192 by 192 for the bolt. The stroke below has the fill's
  // colour, so it rounds the corners and widens the shape by 3 all round.
  const BoltDrawing bolt = boltDrawing({32, 32, size - 64, size - 64}, true);
  const std::string points = pointsText(bolt.points);
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" "
         "viewBox=\"0 0 256 256\">\n"
         "  <rect x=\"8\" y=\"8\" width=\"240\" height=\"240\" rx=\"48\" fill=\"#1f2933\"/>\n"
         "  <polygon points=\"" +
         points +
         "\" fill=\"#ffb400\" stroke=\"#ffb400\" stroke-width=\"6\" stroke-linejoin=\"round\"/>\n"
         "</svg>\n";
}

std::string trayIconName(bool filled, std::string_view badge) {
  std::string name = filled ? "vellastra-tray" : "vellastra-tray-outline";
  if (!badge.empty()) {
    // A name takes letters, digits and dashes: "42%" is "42", "!" "alert".
    std::string word;
    for (char c : badge) {
      if (c >= '0' && c <= '9') word += c;
    }
    // A filled bolt with "42%" becomes "vellastra-tray-42-symbolic", an outline with "!" becomes
    // "vellastra-tray-outline-alert-symbolic". Badges without digits all share the word "alert".
    name += "-" + (word.empty() ? std::string("alert") : word);
  }
  return name + "-symbolic";
}

std::string trayIconSvg(bool filled, std::string_view badgePath, std::string_view ink) {
  // The layout is in units of boltImageSize, and the badge path must use the same coordinates,
  // since it is added unscaled.
  const TrayIconLayout layout =
      trayIconLayout({0, 0, boltImageSize, boltImageSize}, !badgePath.empty());
  const BoltDrawing bolt = boltDrawing(layout.bolt, filled);
  // Each shape of the class that KDE's panels give the text colour of their
  // colour scheme; GTK fills every path with its own.
  const std::string shape = "  <path class=\"ColorScheme-Text\" style=\"fill:currentColor\" d=\"";
  std::string shapes;
  if (filled) {
    shapes = shape + "M" + pointsText(bolt.points) + " Z\"/>\n";
  } else {
    // The outline is built from filled bands because a panel that only fills paths would lose a
    // stroke. The remainder joins the last point to the first, and the dot at each corner closes
    // the gap between two bands.
    for (std::size_t i = 0; i < bolt.points.size(); ++i) {
      const BoltPoint& a = bolt.points[i];
      const BoltPoint& b = bolt.points[(i + 1) % bolt.points.size()];
      shapes += shape + bandPath(a, b, bolt.lineWidth) + "\"/>\n";
      shapes += shape + dotPath(a, bolt.lineWidth) + "\"/>\n";
    }
  }
  if (!badgePath.empty()) shapes += shape + std::string(badgePath) + "\"/>\n";
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\" "
         "viewBox=\"0 0 18 18\">\n"
         " <style type=\"text/css\" id=\"current-color-scheme\">.ColorScheme-Text { color:" +
         std::string(ink) + "; }</style>\n" + shapes + "</svg>\n";
}

std::vector<InstalledIcon> installedIcons() {
  // The tray files take their names from trayIconName(), so a lookup by that name finds them; only
  // the two icons without a badge are listed.
  return {{"scalable/apps", "vellastra.svg", applicationIconSvg()},
          {"symbolic/apps", trayIconName(true) + ".svg", trayIconSvg(true)},
          {"symbolic/apps", trayIconName(false) + ".svg", trayIconSvg(false)}};
}

}  // namespace vellastra
