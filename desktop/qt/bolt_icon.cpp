#include "desktop/qt/bolt_icon.h"

#include <algorithm>

#include <QFont>
#include <QFontMetricsF>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPixmap>

#include "desktop/bolt.h"

namespace vellastra {
namespace {

// With a badge, the badge takes this much of the icon's height, below the bolt.
constexpr double badgeHeightShare = 0.45;
// How far a badge may be squeezed sideways to fit.
constexpr double minimumSqueeze = 0.7;

class BoltIconEngine : public QIconEngine {
 public:
  BoltIconEngine(TrayLook look, QColor colour) : look_(std::move(look)), colour_(colour) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (look_.badge.empty()) {
      const double side = std::min(rect.width(), rect.height());
      drawBolt(painter, boltDrawing({rect.x() + (rect.width() - side) / 2,
                                     rect.y() + (rect.height() - side) / 2, side, side},
                                    look_.filled));
    } else {
      // The badge below the bolt: the tray gives each icon one square or so.
      const double badgeHeight = rect.height() * badgeHeightShare;
      drawBolt(painter, boltDrawing({double(rect.x()), double(rect.y()), double(rect.width()),
                                     rect.height() - badgeHeight},
                                    look_.filled));
      drawBadge(painter,
                QRectF(rect.x(), rect.bottom() + 1 - badgeHeight, rect.width(), badgeHeight));
    }
    painter->restore();
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paint(&painter, QRect(QPoint(0, 0), size), mode, state);
    return pixmap;
  }

  QIconEngine* clone() const override { return new BoltIconEngine(look_, colour_); }

 private:
  void drawBolt(QPainter* painter, const BoltDrawing& bolt) const {
    QPainterPath path;
    path.moveTo(bolt.points[0].x, bolt.points[0].y);
    for (std::size_t i = 1; i < bolt.points.size(); ++i)
      path.lineTo(bolt.points[i].x, bolt.points[i].y);
    path.closeSubpath();
    if (bolt.filled) {
      painter->setPen(Qt::NoPen);
      painter->setBrush(colour_);
    } else {
      painter->setPen(QPen(colour_, bolt.lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      painter->setBrush(Qt::NoBrush);
    }
    painter->drawPath(path);
  }

  void drawBadge(QPainter* painter, const QRectF& band) const {
    const QString text = QString::fromStdString(look_.badge);
    QFont font = painter->font();
    font.setBold(true);
    font.setPixelSize(std::max(1, static_cast<int>(band.height())));
    // A badge wider than the icon is squeezed sideways first, which keeps its
    // digits tall enough to read at tray sizes, and made smaller only beyond
    // that.
    while (font.pixelSize() > 6 &&
           QFontMetricsF(font).horizontalAdvance(text) * minimumSqueeze > band.width()) {
      font.setPixelSize(font.pixelSize() - 1);
    }
    const double width = QFontMetricsF(font).horizontalAdvance(text);
    const double squeeze = width > band.width() ? band.width() / width : 1.0;
    painter->save();
    painter->setFont(font);
    painter->setPen(colour_);
    painter->translate(band.center().x(), 0);
    painter->scale(squeeze, 1);
    painter->drawText(QRectF(-width / 2 - 1, band.top(), width + 2, band.height()),
                      Qt::AlignHCenter | Qt::AlignBottom, text);
    painter->restore();
  }

  TrayLook look_;
  QColor colour_;
};

}  // namespace

QIcon boltIcon(const TrayLook& look, const QColor& colour) {
  return QIcon(new BoltIconEngine(look, colour));
}

QIcon applicationIcon() {
  QIcon icon;
  for (int size : {16, 22, 32, 48, 64, 128, 256}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // As the launcher's icon is drawn on 256 units.
    painter.scale(size / 256.0, size / 256.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x1f, 0x29, 0x33));
    painter.drawRoundedRect(QRectF(8, 8, 240, 240), 48, 48);
    const BoltDrawing bolt = boltDrawing({32, 32, 192, 192}, true);
    QPainterPath path;
    path.moveTo(bolt.points[0].x, bolt.points[0].y);
    for (std::size_t i = 1; i < bolt.points.size(); ++i)
      path.lineTo(bolt.points[i].x, bolt.points[i].y);
    path.closeSubpath();
    const QColor amber(0xff, 0xb4, 0x00);
    painter.setPen(QPen(amber, 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(amber);
    painter.drawPath(path);
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace vellastra
