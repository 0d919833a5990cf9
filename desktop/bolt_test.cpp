/*
 * Checks the bolt's geometry as numbers, without rendering anything. The first two tests pin down
 * how boltPath fits the corners into an area; the later ones use boltPath, and then boltDrawing,
 * as the yardstick for scaled icons and for the SVG text. When several fail together, start with
 * the first two.
 */
#include "desktop/bolt.h"

#include <algorithm>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

namespace vellastra {
namespace {

TEST(BoltTest, FitsTheAreaCentredAndInProportion) {
  struct Case {
    BoltRect area;
    bool heightLimits;
  };
  const Case cases[] = {
      {{2, 1.5, 14, 15}, true},    // the 18-point icon's own area
      {{0, 0, 100, 44}, true},     // wide: centred left to right
      {{10, 20, 32, 200}, false},  // tall: centred top to bottom
  };
  for (const Case& c : cases) {
    const BoltExtent b = extentOf(boltPath(c.area));
    const double width = b.maxX - b.minX;
    const double height = b.maxY - b.minY;
    // The design's corners span x from 8 to 40 and y from 2 to 46, hence 32 by 44.
    EXPECT_NEAR(width / height, 32.0 / 44.0, 1e-9);
    EXPECT_NEAR((b.minX + b.maxX) / 2, c.area.x + c.area.width / 2, 1e-9);
    EXPECT_NEAR((b.minY + b.maxY) / 2, c.area.y + c.area.height / 2, 1e-9);
    if (c.heightLimits) {
      EXPECT_NEAR(height, c.area.height, 1e-9);
    } else {
      EXPECT_NEAR(width, c.area.width, 1e-9);
    }
  }
}

TEST(BoltTest, KeepsTheDesignOrderInFlippedCoordinates) {
  // The first corner is the top one and the fourth the bottom one.
  const auto points = boltPath({0, 0, 32, 44});
  // The area has the design's own size, so the scale is 1 and the corners only shift by (-8, -2):
  // (29.5, 2) becomes (21.5, 0).
  EXPECT_EQ(points[0], (BoltPoint{21.5, 0}));
  EXPECT_EQ(points[1], (BoltPoint{0, 25.5}));
  EXPECT_EQ(points[3], (BoltPoint{9.5, 44}));
}

TEST(BoltTest, DrawingScalesInsetsAndLineWithTheIcon) {
  const BoltDrawing design = boltDrawing({0, 0, 18, 18}, false);
  EXPECT_EQ(design.points, boltPath({2, 1.5, 14, 15}));
  EXPECT_DOUBLE_EQ(design.lineWidth, 1.4);

  const BoltDrawing doubled = boltDrawing({0, 0, 36, 36}, false);
  // At twice the size the insets are 4 and 3, which leaves 36 - 8 = 28 by 36 - 6 = 30.
  EXPECT_EQ(doubled.points, boltPath({4, 3, 28, 30}));
  EXPECT_DOUBLE_EQ(doubled.lineWidth, 2.8);

  EXPECT_TRUE(boltDrawing({0, 0, 18, 18}, true).filled);
  EXPECT_EQ(boltDrawing({0, 0, 18, 18}, true).lineWidth, 0);
}

TEST(BoltTest, ApplicationIconIsTheSameBolt) {
  const std::string svg = applicationIconSvg();
  EXPECT_TRUE(svg.starts_with("<svg xmlns=\"http://www.w3.org/2000/svg\""));
  const std::string start = "points=\"";
  const auto from = svg.find(start);
  ASSERT_NE(from, std::string::npos) << svg;
  std::istringstream points(
      svg.substr(from + start.size(), svg.find('"', from + start.size()) - from - start.size()));
  std::vector<BoltPoint> drawn;
  double x, y;
  char comma;
  while (points >> x >> comma >> y) drawn.push_back({x, y});
  const auto expected = boltDrawing({32, 32, 192, 192}, true).points;
  ASSERT_EQ(drawn.size(), expected.size()) << svg;
  for (std::size_t i = 0; i < drawn.size(); ++i) {
    // The tolerance of 0.005 allows for coordinates written with two decimals.
    EXPECT_NEAR(drawn[i].x, expected[i].x, 0.005) << i;
    EXPECT_NEAR(drawn[i].y, expected[i].y, 0.005) << i;
  }
}

}  // namespace
}  // namespace vellastra
