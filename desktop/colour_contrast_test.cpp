/*
 * Checks the contrast arithmetic against known ratios, then the two functions that choose colours
 * by it. The ink is tried on a sample of panels, while readableOn is held between a lower and an
 * upper bound.
 */
#include "desktop/colour_contrast.h"

#include <gtest/gtest.h>

namespace vellastra {
namespace {

TEST(ColourContrastTest, RatiosOfKnownPairs) {
  EXPECT_NEAR(contrastRatio({0, 0, 0}, {255, 255, 255}), 21.0, 1e-9);
  EXPECT_NEAR(contrastRatio({255, 255, 255}, {0, 0, 0}), 21.0, 1e-9);
  EXPECT_NEAR(contrastRatio({0x76, 0x76, 0x76}, {255, 255, 255}), 4.54, 0.01);
  // The black bolt on a #303030 panel that nobody could see.
  EXPECT_NEAR(contrastRatio({0, 0, 0}, {0x30, 0x30, 0x30}), 1.59, 0.01);
}

TEST(ColourContrastTest, TheInkReadsOnEveryPanel) {
  // Steps of 5 reach both 0 and 255; each value gives a neutral panel and a tinted one.
  for (int grey = 0; grey <= 255; grey += 5) {
    for (const Rgb panel : {Rgb{std::uint8_t(grey), std::uint8_t(grey), std::uint8_t(grey)},
                            Rgb{std::uint8_t(grey), 40, std::uint8_t(255 - grey)}}) {
      EXPECT_GE(contrastRatio(trayInk(panel), panel), readableContrast)
          << int(panel.r) << "," << int(panel.g) << "," << int(panel.b);
    }
  }
  EXPECT_EQ(trayInk({0x30, 0x30, 0x30}), (Rgb{255, 255, 255}));
  EXPECT_EQ(trayInk({0xf6, 0xf5, 0xf4}), (Rgb{0, 0, 0}));
}

TEST(ColourContrastTest, ADetailColourIsDarkenedOnlyAsFarAsItMustBe) {
  const Rgb white{255, 255, 255};
  const Rgb black{0, 0, 0};
  const Rgb lightGrey{0xa0, 0xa0, 0xa0};  // about 2.6:1 on white
  const Rgb moved = readableOn(lightGrey, white, black);
  EXPECT_GE(contrastRatio(moved, white), readableContrast);
  // The upper bound catches moving too far: the expected result, grey 112, has a ratio of about
  // 4.95.
  EXPECT_LT(contrastRatio(moved, white), 5.5);
  // Already readable: unchanged.
  EXPECT_EQ(readableOn({0x50, 0x50, 0x50}, white, black), (Rgb{0x50, 0x50, 0x50}));
}

}  // namespace
}  // namespace vellastra
