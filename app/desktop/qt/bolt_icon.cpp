/*
 * Draws the tray icon afresh at whatever size Qt asks for, from the geometry in boltDrawing. The
 * engine keeps its own copy of look and colour, so a changed look or palette needs a new icon from
 * boltIcon. Mode and state are ignored: a disabled or selected icon looks the same.
 */
#include "app/desktop/qt/bolt_icon.h"

#include <algorithm>

#include <QFont>
#include <QFontMetricsF>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPixmap>

#include "app/desktop/bolt.h"

namespace vellastra {
namespace {

// With a badge, the badge takes this much of the icon's height, below the bolt.
constexpr double badgeHeightShare = 0.42;

class BoltIconEngine : public QIconEngine {
 public:
  BoltIconEngine(TrayLook look, QColor colour) : look_(std::move(look)), colour_(colour) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (look_.badge.empty()) {
      // The largest centred square, so a wide area does not move the bolt off centre.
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
      // QRect::bottom() is y + height - 1, hence the + 1 to reach the true lower edge. At 22
      // pixels high the badge takes the lowest 9.24 and the bolt the 12.76 above.
      drawBadge(painter,
                QRectF(rect.x(), rect.bottom() + 1 - badgeHeight, rect.width(), badgeHeight));
    }
    painter->restore();
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    QPixmap pixmap(size);
    // A new pixmap's content is undefined, so it must be cleared before the bolt is drawn over it.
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
    // A pixel size must be above zero, even for a tiny icon.
    font.setPixelSize(std::max(1, static_cast<int>(band.height())));
    // Smaller until the badge fits the icon's width.
    while (font.pixelSize() > 6 && QFontMetricsF(font).horizontalAdvance(text) > band.width()) {
      font.setPixelSize(font.pixelSize() - 1);
    }
    painter->setFont(font);
    // Text is drawn with the pen, and a filled bolt has just left the painter with none.
    painter->setPen(colour_);
    painter->drawText(band, Qt::AlignHCenter | Qt::AlignBottom, text);
  }

  TrayLook look_;
  QColor colour_;
};

}  // namespace

QIcon boltIcon(const TrayLook& look, const QColor& colour) {
  // QIcon takes ownership of the engine and deletes it.
  return QIcon(new BoltIconEngine(look, colour));
}

}  // namespace vellastra
