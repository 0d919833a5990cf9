#include "desktop/qt/qt_tray_view.h"

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <utility>

#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QWidgetAction>

#include "core/base/durable_file.h"
#include "core/base/log.h"
#include "core/base/settings_file.h"
#include "desktop/bolt.h"
#include "desktop/colour_contrast.h"
#include "desktop/dbus_menu_item.h"
#include "desktop/desktop_colours.h"
#include "desktop/qt/bolt_icon.h"

namespace vellastra {
namespace {

namespace fs = std::filesystem;

// The detail lines are to the headline what a small system font is to the
// standard one.
constexpr double detailFontShare = 11.0 / 13.0;
// How often to look for an XEmbed tray while the icon is not in one, and
// how often to look at the panel around it once it is.
constexpr int xembedCheckMs = 250;
constexpr int panelCheckMs = 2000;
// How often to look whether the connection to the session bus still holds,
// once there was one.
constexpr int busCheckMs = 1000;
// The sizes of the pictures sent to a D-Bus tray, for hosts that draw those.
constexpr int pictureSizes[] = {16, 22, 24, 32, 48};
// How long the signals of one change of the desktop's colours take to come
// in (a theme sets several settings), so that the icon is drawn once.
constexpr int coloursSettleMs = 300;
// The height of the icon around the point of a click that a D-Bus tray
// hands on, which the menu leaves in view.
constexpr int activatedIconSize = 24;

// The signals by which desktops say that their colours or theme changed,
// with the first arguments that say which setting: Xfce's panel and its
// settings, dconf's keys of GNOME's and MATE's themes, the settings
// portal's, and KDE's (whose arguments are numbers, which a match cannot
// name).
struct ColourSignal {
  const char* interface;
  const char* name;
  QStringList arguments;
};
const ColourSignal colourSignals[] = {
    {"org.xfce.Xfconf", "PropertyChanged", {"xfce4-panel", "/panels/dark-mode"}},
    {"org.xfce.Xfconf", "PropertyChanged", {"xsettings", "/Net/ThemeName"}},
    {"ca.desrt.dconf.Writer", "Notify", {"/org/mate/desktop/interface/gtk-theme"}},
    {"ca.desrt.dconf.Writer", "Notify", {"/org/gnome/desktop/interface/gtk-theme"}},
    {"ca.desrt.dconf.Writer", "Notify", {"/org/gnome/desktop/interface/color-scheme"}},
    {"org.freedesktop.portal.Settings",
     "SettingChanged",
     {"org.freedesktop.appearance", "color-scheme"}},
    {"org.kde.KGlobalSettings", "notifyChange", {}},
};

// Whether XDG_CURRENT_DESKTOP names one of these.
bool isOneOf(const std::string& desktop, std::initializer_list<std::string_view> wanted) {
  std::istringstream names(desktop);
  std::string name;
  while (std::getline(names, name, ':')) {
    if (std::find(wanted.begin(), wanted.end(), name) != wanted.end()) return true;
  }
  return false;
}

// An icon's name in the given generation of the desktop's colours.
std::string inGeneration(std::string name, int generation) {
  if (generation == 0) return name;
  const std::string_view symbolic = "-symbolic";
  return name.insert(name.size() - symbolic.size(), "-r" + std::to_string(generation));
}

const FileTexts iconFileTexts{"cannot create the tray's icon", "cannot write the tray's icon",
                              "cannot write the tray's icon",
                              "cannot put the tray's icon in place"};

QString qt(const std::string& text) { return QString::fromStdString(text); }

// A title as a menu item shows it: "&" is otherwise a mnemonic marker.
QString itemTitle(const std::string& title) { return qt(title).replace('&', "&&"); }

Rgb rgbOf(const QColor& colour) {
  return {std::uint8_t(colour.red()), std::uint8_t(colour.green()), std::uint8_t(colour.blue())};
}
QColor colourOf(Rgb rgb) { return QColor(rgb.r, rgb.g, rgb.b); }

fs::path folderOf(const QString& path) { return fs::path(path.toStdString()); }

// The label keeps its colour though its item is disabled.
void colourLabel(QLabel* label, const QColor& colour) {
  QPalette palette = label->palette();
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    palette.setColor(group, QPalette::WindowText, colour);
  }
  label->setPalette(palette);
}

// Without a panel to look at: the ink that reads on the palette's window.
QColor paletteInk() {
  return colourOf(trayInk(rgbOf(QGuiApplication::palette().color(QPalette::Window))));
}

}  // namespace

QtTrayView::PaletteWatch::PaletteWatch(std::function<void()> changed)
    : changed_(std::move(changed)) {}

bool QtTrayView::PaletteWatch::eventFilter(QObject* watched, QEvent* event) {
  if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) changed_();
  return false;
}

QtTrayView::QtTrayView(QDBusConnection bus, QString iconThemePath, const std::string& desktop,
                       std::filesystem::path lxqtSettings)
    : bus_(std::move(bus)),
      iconThemePath_(std::move(iconThemePath)),
      hostShowsLabel_(isOneOf(desktop, {"GNOME", "Unity"})),
      lxqtSettings_(std::move(lxqtSettings)),
      lxqt_(isOneOf(desktop, {"LXQt"})),
      xfce_(isOneOf(desktop, {"XFCE"})),
      mate_(isOneOf(desktop, {"MATE"})),
      ink_(paletteInk()) {
  dbusInk_ = dbusInk();
  menu_.setToolTipsVisible(true);
  QObject::connect(&menu_, &QMenu::aboutToShow, [this] {
    if (onOpen) onOpen();
  });
  QObject::connect(&menu_, &QMenu::aboutToHide, [this] {
    // After the menu has gone: a menu's rows are not changed on its way out.
    QTimer::singleShot(0, &menu_, [this] {
      if (waiting_) showEntries(*std::exchange(waiting_, std::nullopt));
    });
  });
  // The panel's colours may change with the desktop's theme.
  coloursChanged_.setSingleShot(true);
  coloursChanged_.setInterval(coloursSettleMs);
  QObject::connect(&coloursChanged_, &QTimer::timeout, [this] { coloursChanged(); });
  if (lxqt_) {
    // LXQt writes its settings anew, in place of the old file.
    lxqtWatch_.addPath(QString::fromStdString(lxqtSettings_.parent_path().string()));
    lxqtWatch_.addPath(QString::fromStdString(lxqtSettings_.string()));
    QObject::connect(&lxqtWatch_, &QFileSystemWatcher::directoryChanged,
                     [this] { coloursChanged_.start(); });
    QObject::connect(&lxqtWatch_, &QFileSystemWatcher::fileChanged,
                     [this] { coloursChanged_.start(); });
  }
  paletteWatch_ = std::make_unique<PaletteWatch>([this] { coloursChanged_.start(); });
  qApp->installEventFilter(paletteWatch_.get());

  QObject::connect(&xembedCheck_, &QTimer::timeout, [this] { checkXEmbedTray(); });
  QObject::connect(&busCheck_, &QTimer::timeout, [this] { checkBus(); });
  if (bus_.isConnected()) {
    watchForDBusTray();
    watchColours();
    busCheck_.start(busCheckMs);
  }
  if (StatusNotifierItem::watcherRuns(bus_)) {
    useDBusTray();
  } else {
    useXEmbedTray();
  }
}

QtTrayView::~QtTrayView() { qApp->removeEventFilter(paletteWatch_.get()); }

// Hosts keep the icon they loaded for a name, drawn in the colours of that
// moment (Xfce's until the next state change). A desktop says on the session
// bus when its colours change: each such signal starts the timer, whose slot
// takes no arguments and so hears them all.
void QtTrayView::watchColours() {
  for (const ColourSignal& signal : colourSignals) {
    bus_.connect(QString(), QString(), signal.interface, signal.name, signal.arguments, QString(),
                 &coloursChanged_, SLOT(start()));
  }
}

void QtTrayView::watchForDBusTray() {
  dbusWatcher_ = std::make_unique<QDBusServiceWatcher>("org.kde.StatusNotifierWatcher", bus_,
                                                       QDBusServiceWatcher::WatchForRegistration);
  QObject::connect(dbusWatcher_.get(), &QDBusServiceWatcher::serviceRegistered,
                   [this] { useDBusTray(); });
}

// The bus may drop the connection (it does for a message it takes for too
// large) or go away and come back, and with the connection the icon is gone
// from a D-Bus tray. A new connection puts it back, as soon as the bus takes
// one; until then the icon waits for an XEmbed tray.
void QtTrayView::checkBus() {
  if (bus_.isConnected()) return;
  if (!std::exchange(busLost_, true)) {
    Log::warn("app", "the connection to the session bus was lost; connecting again");
    dbus_.reset();
    dbusWatcher_.reset();
    if (!xembed_) useXEmbedTray();
  }
  const QString name = QString("vellastra-session-bus-%1").arg(++busConnections_);
  const QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
  if (!bus.isConnected()) {
    QDBusConnection::disconnectFromBus(name);
    return;
  }
  // The first connection is Qt's own, and stays with it.
  if (busConnections_ > 1) QDBusConnection::disconnectFromBus(bus_.name());
  bus_ = bus;
  busLost_ = false;
  Log::info("app", "connected to the session bus again");
  watchForDBusTray();
  watchColours();
  if (StatusNotifierItem::watcherRuns(bus_)) useDBusTray();
}

void QtTrayView::useDBusTray() {
  if (dbus_) return;
  Log::debug("app", "a D-Bus tray runs: the icon goes there");
  xembedCheck_.stop();
  xembed_.reset();
  xembedShown_ = false;
  dbus_ = std::make_unique<StatusNotifierItem>(bus_, iconThemePath_, xfce_);
  dbus_->onAboutToShow = [this] {
    if (onOpen) onOpen();
  };
  dbus_->onAction = [this](MenuAction action) {
    if (onAction) onAction(action);
  };
  dbus_->onRegistered = [this] { trayShown(); };
  dbus_->onActivate = [this](int x, int y) { popUpAt(QPoint(x, y)); };
  drawIcon();
  if (onOpen) {
    onOpen();
  } else if (!shown_.empty()) {
    dbus_->showMenu(dbusMenuItems(shown_));
  }
}

void QtTrayView::useXEmbedTray() {
  xembed_ = std::make_unique<QSystemTrayIcon>();
  xembed_->setToolTip(qt(look_.toolTip));
  // Both clicks open the same menu, placed here rather than where Qt puts a
  // context menu, over the icon.
  QObject::connect(xembed_.get(), &QSystemTrayIcon::activated,
                   [this](QSystemTrayIcon::ActivationReason reason) {
                     if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context)
                       popUp();
                   });
  drawIcon();
  xembed_->show();
  checkXEmbedTray();
  xembedCheck_.start(xembedCheckMs);
}

// Qt docks the icon once a tray is there; it takes a moment to be placed.
// The panel around it is looked at each time, as a tray may draw itself
// after the icon or change its colours.
void QtTrayView::checkXEmbedTray() {
  if (!xembed_) return;
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    xembedShown_ = false;
    xembedCheck_.setInterval(xembedCheckMs);
    return;
  }
  if (xembed_->geometry().isEmpty()) return;
  if (auto panel = panelColour()) {
    const QColor ink = colourOf(trayInk(rgbOf(*panel)));
    if (ink != ink_) {
      ink_ = ink;
      drawIcon();
    }
  }
  if (!xembedShown_) {
    xembedShown_ = true;
    xembedCheck_.setInterval(panelCheckMs);
    trayShown();
  }
}

void QtTrayView::trayShown() {
  if (std::exchange(shownInTray_, true)) return;
  if (onTrayShown) onTrayShown();
}

bool QtTrayView::inTray() const {
  return (dbus_ && dbus_->registered()) || (xembed_ && xembedShown_);
}

std::optional<QColor> QtTrayView::panelColour() const {
  if (!xembed_) return std::nullopt;
  const QRect area = xembed_->geometry();
  QScreen* screen = QGuiApplication::screenAt(area.center());
  if (area.isEmpty() || !screen) return std::nullopt;
  const QRect local = area.translated(-screen->geometry().topLeft());
  const QImage shot =
      screen->grabWindow(0, local.x(), local.y(), local.width(), local.height()).toImage();
  if (shot.isNull() || shot.width() < 2 || shot.height() < 2) return std::nullopt;
  // The bolt never reaches the icon's corners: there the panel shows.
  int r = 0, g = 0, b = 0;
  for (QPoint corner : {QPoint(0, 0), QPoint(shot.width() - 1, 0), QPoint(0, shot.height() - 1),
                        QPoint(shot.width() - 1, shot.height() - 1)}) {
    const QColor c = shot.pixelColor(corner);
    r += c.red();
    g += c.green();
    b += c.blue();
  }
  return QColor(r / 4, g / 4, b / 4);
}

void QtTrayView::showLook(const TrayLook& look) {
  if (look == look_ && (dbus_ || (xembed_ && !xembed_->icon().isNull()))) return;
  look_ = look;
  drawIcon();
  if (xembed_) xembed_->setToolTip(qt(look.toolTip));
}

void QtTrayView::drawIcon() {
  if (xembed_) xembed_->setIcon(boltIcon(look_, ink_));
  if (dbus_) {
    // The pictures without the badge where the host shows it as the label.
    TrayLook pictured = look_;
    if (hostShowsLabel_) pictured.badge.clear();
    const QIcon icon = boltIcon(pictured, dbusInk_);
    std::vector<QImage> pictures;
    for (int size : pictureSizes) pictures.push_back(icon.pixmap(size, size).toImage());
    dbus_->showLook(look_, iconNameFor(look_), hostShowsLabel_, std::move(pictures));
  }
}

// Hosts that draw the file as it is get it in the ink of the desktop's
// colours; the others give it their own. MATE's panel gets no name: it looks
// a new file up in what it read of the folder seconds before, and draws a
// missing icon in its place, while it draws the pictures as they come.
QString QtTrayView::iconNameFor(const TrayLook& look) {
  if (mate_) return {};
  const std::string badge = hostShowsLabel_ ? std::string() : look.badge;
  const std::string name = inGeneration(trayIconName(look.filled, badge), generation_);
  if (iconThemePath_.isEmpty()) return qt(trayIconName(look.filled));
  if (std::find(written_.begin(), written_.end(), name) != written_.end()) return qt(name);
  const TrayIconLayout layout = trayIconLayout({0, 0, boltImageSize, boltImageSize}, true);
  const std::string svg =
      trayIconSvg(look.filled, badge.empty() ? std::string() : badgeOutline(badge, layout.badge),
                  hexColour(rgbOf(dbusInk_)));
  try {
    replaceAtomically(folderOf(iconThemePath_) / (name + ".svg"), asBytes(svg), iconFileTexts);
  } catch (const fs::filesystem_error& error) {
    Log::warn("app", std::string("the tray's icon is not written: ") + error.what());
    return qt(trayIconName(look.filled));
  }
  written_.push_back(name);
  return qt(name);
}

QColor QtTrayView::dbusInk() const {
  if (lxqt_) {
    if (const auto settings = readSettingsFile(lxqtSettings_)) {
      if (const auto window = lxqtWindowColour(*settings)) return colourOf(trayInk(*window));
    }
  }
  return paletteInk();
}

// The icons of the last colours go; hosts are told of the new names.
void QtTrayView::coloursChanged() {
  if (!panelColour()) ink_ = paletteInk();
  dbusInk_ = dbusInk();
  if (!iconThemePath_.isEmpty()) {
    for (const std::string& name : written_) {
      std::error_code ignored;
      fs::remove(folderOf(iconThemePath_) / (name + ".svg"), ignored);
    }
  }
  written_.clear();
  ++generation_;
  drawIcon();
  if (dbus_) dbus_->redraw();
}

// The host gives a point inside the icon: the menu opens beside the icon
// that a panel of common size draws around it.
void QtTrayView::popUpAt(QPoint point) {
  if (menu_.isVisible()) return;
  if (onOpen) onOpen();
  const QPoint half(activatedIconSize / 2, activatedIconSize / 2);
  menu_.popup(besideIcon(QRect(point - half, point + half)));
}

void QtTrayView::keepMenuOnScreen() {
  if (!menu_.isVisible()) return;
  menu_.adjustSize();
  QRect shown = menu_.geometry();
  QScreen* screen = QGuiApplication::screenAt(shown.topLeft());
  if (!screen) return;
  const QRect room = screen->availableGeometry();
  if (shown.bottom() > room.bottom()) shown.moveBottom(room.bottom());
  if (shown.right() > room.right()) shown.moveRight(room.right());
  shown.moveTop(std::max(shown.top(), room.top()));
  shown.moveLeft(std::max(shown.left(), room.left()));
  if (shown.topLeft() != menu_.pos()) menu_.move(shown.topLeft());
}

void QtTrayView::popUp() {
  if (menu_.isVisible()) return;
  // Filled first, so that its size is known.
  if (onOpen) onOpen();
  const QRect icon = xembed_ ? xembed_->geometry() : QRect();
  menu_.popup(icon.isEmpty() ? QCursor::pos() : besideIcon(icon));
}

// Below the icon, or above one at the bottom of the screen.
QPoint QtTrayView::besideIcon(const QRect& icon) const {
  const QSize size = menu_.sizeHint();
  QScreen* screen = QGuiApplication::screenAt(icon.center());
  const QRect room = screen ? screen->availableGeometry() : QRect();
  QPoint at(std::min(icon.left(), room.right() - size.width()), icon.bottom() + 1);
  if (!room.isEmpty() && at.y() + size.height() > room.bottom()) {
    at.setY(icon.top() - size.height());
  }
  return at;
}

// A D-Bus tray reads the menu whenever it likes, not only after asking to
// open it: there the menu is kept filled all the time.
bool QtTrayView::hasEntries() const { return dbus_ || !shown_.empty(); }

void QtTrayView::showEntries(const std::vector<MenuEntry>& entries) {
  if (dbus_) dbus_->showMenu(dbusMenuItems(entries));
  // While the menu is open every progress step brings new entries; changing
  // the items in place keeps the open menu still under the pointer.
  if (sameShape(entries, shown_)) {
    for (std::size_t i = 0; i < entries.size(); ++i) update(i, entries[i]);
    shown_ = entries;
    return;
  }
  // Rows that come or go close a menu that is open: they wait until it
  // closes.
  if (menu_.isVisible()) {
    waiting_ = entries;
    return;
  }
  waiting_.reset();
  clear();
  for (const MenuEntry& entry : entries) {
    switch (entry.kind) {
      case MenuEntry::Kind::separator: items_.push_back({menu_.addSeparator(), nullptr}); break;
      case MenuEntry::Kind::information: addInformation(entry); break;
      case MenuEntry::Kind::action: addItem(entry); break;
    }
  }
  shown_ = entries;
  keepMenuOnScreen();
}

bool QtTrayView::sameShape(const std::vector<MenuEntry>& a, const std::vector<MenuEntry>& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](const MenuEntry& x, const MenuEntry& y) {
           return x.kind == y.kind && x.style == y.style && x.action == y.action &&
                  x.shortcut == y.shortcut && x.checked.has_value() == y.checked.has_value();
         });
}

void QtTrayView::update(std::size_t index, const MenuEntry& entry) {
  const Item& item = items_[index];
  switch (entry.kind) {
    case MenuEntry::Kind::separator: return;
    case MenuEntry::Kind::information:
      item.label->setText(qt(entry.wrapped));
      item.action->setText(qt(entry.title));
      return;
    case MenuEntry::Kind::action:
      item.action->setText(itemTitle(entry.title));
      item.action->setEnabled(entry.enabled);
      item.action->setToolTip(qt(entry.toolTip));
      if (entry.checked) item.action->setChecked(*entry.checked);
      return;
  }
}

// Items may be cleared while one of them is still delivering its signal.
void QtTrayView::clear() {
  for (QAction* action : menu_.actions()) {
    menu_.removeAction(action);
    action->deleteLater();
  }
  for (QShortcut* shortcut : shortcuts_) shortcut->deleteLater();
  shortcuts_.clear();
  items_.clear();
  shown_.clear();
}

void QtTrayView::addInformation(const MenuEntry& entry) {
  auto* label = new QLabel(qt(entry.wrapped));
  label->setTextFormat(Qt::PlainText);
  QFont font = menu_.font();
  const QPalette palette = menu_.palette();
  const QColor text = palette.color(QPalette::Active, QPalette::WindowText);
  if (entry.style == MenuEntry::Style::headline) {
    font.setBold(true);
    colourLabel(label, text);
  } else {
    font.setPointSizeF(font.pointSizeF() * detailFontShare);
    // The secondary colour, darkened (or lightened) as far as it takes to read.
    const Rgb secondary =
        readableOn(rgbOf(palette.color(QPalette::Active, QPalette::PlaceholderText)),
                   rgbOf(palette.color(QPalette::Active, QPalette::Window)), rgbOf(text));
    colourLabel(label, colourOf(secondary));
  }
  label->setFont(font);
  label->setContentsMargins(menu_.style()->pixelMetric(QStyle::PM_SmallIconSize) + 12, 3, 12, 4);

  auto* action = new QWidgetAction(&menu_);
  action->setDefaultWidget(label);
  action->setText(qt(entry.title));
  action->setEnabled(false);
  menu_.addAction(action);
  items_.push_back({action, label});
}

void QtTrayView::addItem(const MenuEntry& entry) {
  QAction* action = menu_.addAction(itemTitle(entry.title));
  items_.push_back({action, nullptr});
  action->setEnabled(entry.enabled);
  action->setToolTip(qt(entry.toolTip));
  if (entry.checked) {
    action->setCheckable(true);
    action->setChecked(*entry.checked);
  }
  if (!entry.shortcut.empty()) {
    // The platform's command modifier is Ctrl here. The item shows the keys;
    // a shortcut of the menu's own answers them while the menu is open, which
    // the item's shortcut does not in a menu that belongs to no window.
    const QKeySequence keys("Ctrl+" + qt(entry.shortcut).toUpper());
    action->setShortcut(keys);
    action->setShortcutContext(Qt::WidgetShortcut);
    auto* shortcut = new QShortcut(keys, &menu_);
    QObject::connect(shortcut, &QShortcut::activated, action, [this, action] {
      menu_.hide();
      action->trigger();
    });
    shortcuts_.push_back(shortcut);
  }
  // Carried out once the menu has closed and the item has finished its signal.
  QObject::connect(action, &QAction::triggered, &menu_, [this, chosen = entry.action] {
    QMetaObject::invokeMethod(
        &menu_,
        [this, chosen] {
          if (onAction) onAction(chosen);
        },
        Qt::QueuedConnection);
  });
}

}  // namespace vellastra
