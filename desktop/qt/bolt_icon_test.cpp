#include "desktop/qt/bolt_icon.h"

#include <filesystem>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include "desktop/colour_contrast.h"

namespace vellastra {
namespace {

// The size most panels give a tray icon.
constexpr int traySize = 22;

Rgb rgbOf(QRgb pixel) {
  return {std::uint8_t(qRed(pixel)), std::uint8_t(qGreen(pixel)), std::uint8_t(qBlue(pixel))};
}

class BoltIconTest : public ::testing::Test {
 protected:
  // Painted with fonts, which take a display; the offscreen one will do.
  int argc_ = 3;
  char name_[16] = "bolt-icon";
  char platform_[16] = "-platform";
  char offscreen_[16] = "offscreen";
  char* argv_[4] = {name_, platform_, offscreen_, nullptr};
  QGuiApplication application_{argc_, argv_};
};

// The icon of each state on light and dark panels, in the ink chosen for the
// panel: enough of it stands out at 4.5:1 to read, and a badge has rows of its
// own below the bolt, tall enough for digits.
TEST_F(BoltIconTest, EveryStateReadsOnLightAndDarkPanels) {
  const TrayLook looks[] = {
      {true, "", "found"},           {false, "", "waiting"},
      {true, "42%", "downloading"},  {true, "100%", "downloading, done"},
      {false, "!", "bridge failed"},
  };
  const Rgb panels[] = {{255, 255, 255},    {0xf6, 0xf5, 0xf4}, {0xdc, 0xdc, 0xdc},
                        {0x30, 0x30, 0x30}, {0x24, 0x24, 0x24}, {0, 0, 0}};
  // Every icon at four times its size, for a person to look at.
  QImage sheet(traySize * 4 * 6, traySize * 4 * 5, QImage::Format_RGB32);
  QPainter sheetPainter(&sheet);
  int row = 0;
  for (const TrayLook& look : looks) {
    int column = 0;
    for (const Rgb panel : panels) {
      SCOPED_TRACE(look.toolTip + " on " + std::to_string(panel.r) + "," + std::to_string(panel.g) +
                   "," + std::to_string(panel.b));
      const Rgb ink = trayInk(panel);
      QImage image(traySize, traySize, QImage::Format_RGB32);
      image.fill(QColor(panel.r, panel.g, panel.b));
      QPainter painter(&image);
      boltIcon(look, QColor(ink.r, ink.g, ink.b)).paint(&painter, QRect(0, 0, traySize, traySize));
      painter.end();
      sheetPainter.drawImage(
          QRect(column++ * traySize * 4, row * traySize * 4, traySize * 4, traySize * 4), image);

      int readable = 0;
      int firstBadgeRow = traySize, lastBadgeRow = -1;
      const int badgeTop = traySize - traySize * 45 / 100;
      for (int y = 0; y < traySize; ++y) {
        for (int x = 0; x < traySize; ++x) {
          if (contrastRatio(rgbOf(image.pixel(x, y)), panel) < readableContrast) continue;
          ++readable;
          if (y >= badgeTop) {
            firstBadgeRow = std::min(firstBadgeRow, y);
            lastBadgeRow = std::max(lastBadgeRow, y);
          }
        }
      }
      EXPECT_GE(readable, look.filled ? 40 : 25);
      if (!look.badge.empty()) {
        EXPECT_GE(lastBadgeRow - firstBadgeRow + 1, 6) << "the badge is too small to read";
      }
    }
    ++row;
  }
  sheetPainter.end();
  std::filesystem::create_directories(VELLASTRA_SCREENSHOTS);
  sheet.save(QString(VELLASTRA_SCREENSHOTS) + "/icons-22px-on-light-and-dark.png");
}

}  // namespace
}  // namespace vellastra
