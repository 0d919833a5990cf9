#include "desktop/qt/bolt_icon.h"

#include <algorithm>

#include <QFont>
#include <QFontMetricsF>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPixmap>
#include <QRegularExpression>
#include <QTransform>

#include "desktop/bolt.h"

namespace vellastra {
namespace {

// Decimal text in the C locale, short enough for SVG.
std::string number(double value) {
  return QString::number(value, 'f', 2).remove(QRegularExpression("\\.?0+$")).toStdString();
}

// A path as SVG path data: Qt's curves are cubic, as SVG's "C".
std::string svgPathData(const QPainterPath& path) {
  std::string data;
  for (int i = 0; i < path.elementCount(); ++i) {
    const QPainterPath::Element e = path.elementAt(i);
    const auto point = [](const QPainterPath::Element& p) {
      return number(p.x) + "," + number(p.y);
    };
    if (e.isMoveTo()) {
      if (!data.empty()) data += "Z ";
      data += "M" + point(e) + " ";
    } else if (e.isLineTo()) {
      data += "L" + point(e) + " ";
    } else if (e.isCurveTo() && i + 2 < path.elementCount()) {
      data += "C" + point(e) + " " + point(path.elementAt(i + 1)) + " " +
              point(path.elementAt(i + 2)) + " ";
      i += 2;
    }
  }
  if (!data.empty()) data += "Z";
  return data;
}

// How far a badge may be squeezed sideways to fit.
constexpr double minimumSqueeze = 0.7;
// The badge's outline for an SVG is made this many times larger than the
// design square, where fonts have whole pixel sizes, then scaled down.
constexpr double outlineScale = 16;

// The badge's font in a band of this height, and how much it is squeezed
// sideways: a badge wider than the icon is squeezed first, which keeps its
// digits tall enough to read at tray sizes, and made smaller only beyond
// that.
struct BadgeFont {
  QFont font;
  double width = 0;  // of the text, before the squeeze
  double squeeze = 1;
};
BadgeFont badgeFont(QFont font, const QString& text, const QRectF& band) {
  font.setBold(true);
  font.setPixelSize(std::max(1, static_cast<int>(band.height())));
  while (font.pixelSize() > 6 &&
         QFontMetricsF(font).horizontalAdvance(text) * minimumSqueeze > band.width()) {
    font.setPixelSize(font.pixelSize() - 1);
  }
  const double width = QFontMetricsF(font).horizontalAdvance(text);
  return {font, width, width > band.width() ? band.width() / width : 1.0};
}

QRectF qtRect(const BoltRect& r) { return QRectF(r.x, r.y, r.width, r.height); }

class BoltIconEngine : public QIconEngine {
 public:
  BoltIconEngine(TrayLook look, QColor colour) : look_(std::move(look)), colour_(colour) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const TrayIconLayout layout = trayIconLayout(
        {double(rect.x()), double(rect.y()), double(rect.width()), double(rect.height())},
        !look_.badge.empty());
    drawBolt(painter, boltDrawing(layout.bolt, look_.filled));
    if (!look_.badge.empty()) drawBadge(painter, qtRect(layout.badge));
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
    const BadgeFont badge = badgeFont(painter->font(), text, band);
    painter->save();
    painter->setFont(badge.font);
    painter->setPen(colour_);
    painter->translate(band.center().x(), 0);
    painter->scale(badge.squeeze, 1);
    painter->drawText(QRectF(-badge.width / 2 - 1, band.top(), badge.width + 2, band.height()),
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

std::string badgeOutline(const std::string& badge, const BoltRect& band) {
  const QString text = QString::fromStdString(badge);
  const QRectF large(band.x * outlineScale, band.y * outlineScale, band.width * outlineScale,
                     band.height * outlineScale);
  const BadgeFont font = badgeFont(QFont(), text, large);
  // On the band's baseline, centred, as drawText puts it.
  const QFontMetricsF metrics(font.font);
  QPainterPath outline;
  outline.addText(-font.width / 2, large.bottom() - metrics.descent(), font.font, text);
  QTransform toDesign;
  toDesign.scale(1 / outlineScale, 1 / outlineScale);
  toDesign.translate(large.center().x(), 0);
  toDesign.scale(font.squeeze, 1);
  return svgPathData(toDesign.map(outline));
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
