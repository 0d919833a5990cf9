#pragma once

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "app/link_state.h"

namespace vellastra {

struct BoltPoint {
  double x = 0;
  double y = 0;
  bool operator==(const BoltPoint&) const = default;
};

// A rectangle with y growing downwards, as the icon is drawn.
struct BoltRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const BoltRect&) const = default;
};

// The icon is designed on an 18 × 18 square: the bolt sits inside it, inset
// by 2 left and right and 1.5 top and bottom, filled or outlined 1.4 wide.
inline constexpr double boltImageSize = 18.0;
inline constexpr double boltInsetX = 2.0;
inline constexpr double boltInsetY = 1.5;
inline constexpr double boltLineWidth = 1.4;

// The bolt's six corners in design units, in drawing order.
inline constexpr std::array<BoltPoint, 6> boltDesign = {
    {{29.5, 2.0}, {8.0, 27.5}, {21.5, 27.5}, {17.5, 46.0}, {40.0, 18.5}, {26.5, 18.5}}};

// The smallest box that holds the points.
struct BoltExtent {
  double minX, maxX, minY, maxY;
};
constexpr BoltExtent extentOf(const std::array<BoltPoint, 6>& points) {
  BoltExtent e{points[0].x, points[0].x, points[0].y, points[0].y};
  for (const BoltPoint& p : points) {
    e.minX = std::min(e.minX, p.x);
    e.maxX = std::max(e.maxX, p.x);
    e.minY = std::min(e.minY, p.y);
    e.maxY = std::max(e.maxY, p.y);
  }
  return e;
}

// The bolt's corners fitted into `area`, centred, keeping its proportions.
// The path through them is closed and its lines meet in rounded joins.
std::array<BoltPoint, 6> boltPath(const BoltRect& area);

// The bolt as drawn into an icon of any size: the design square scaled to
// `image`, insets and line width scaled with it.
struct BoltDrawing {
  std::array<BoltPoint, 6> points;
  bool filled = false;
  double lineWidth = 0;  // of the outline; 0 when filled
};
BoltDrawing boltDrawing(const BoltRect& image, bool filled);

// With a badge, the badge takes this share of the icon's height, below the
// bolt: a tray gives each icon one square or so.
inline constexpr double badgeHeightShare = 0.45;
// Where the bolt and the badge go in an icon of `image`; without a badge the
// bolt takes the largest square, centred.
struct TrayIconLayout {
  BoltRect bolt;
  BoltRect badge;  // empty without a badge
};
TrayIconLayout trayIconLayout(const BoltRect& image, bool withBadge);

// Filled while a logger is there or in use; outlined otherwise.
bool boltFilled(LinkPhase::Case phase);

// The application's icon for menus and launchers: the bolt on a rounded
// square, as SVG.
std::string applicationIconSvg();

// The tray icon by name, for trays that look icons up in the icon theme:
// symbolic, so that the desktop draws it in its panel's own text colour.
// With a badge, a name of that badge's own ("vellastra-tray-42-symbolic"),
// since hosts keep what they loaded under a name.
std::string trayIconName(bool filled, std::string_view badge = {});
// Its SVG in the design square: only filled shapes, as GTK recolours
// symbolic icons by their fill, each of the class that KDE's and LXQt's
// panels recolour (ColorScheme-Text, with currentColor); the outline is drawn
// as bands along the edges with round joins. `badgePath`, SVG path data in
// the design square, is the badge's lettering below a smaller bolt; `ink`
// ("#rrggbb") the colour of hosts that draw the file as it is (MATE's).
std::string trayIconSvg(bool filled, std::string_view badgePath = {},
                        std::string_view ink = "#2e3436");
// Every icon the application installs: the file name under the icon theme's
// size folder ("scalable/apps", "symbolic/apps") and its SVG.
struct InstalledIcon {
  std::string folder;
  std::string file;
  std::string svg;
};
std::vector<InstalledIcon> installedIcons();

}  // namespace vellastra
