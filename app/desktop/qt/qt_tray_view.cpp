#include "app/desktop/qt/qt_tray_view.h"

#include <algorithm>

#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QPalette>
#include <QShortcut>
#include <QStyle>
#include <QWidgetAction>

#include "app/desktop/qt/bolt_icon.h"

namespace vellastra {
namespace {

// The detail lines are to the headline what a small system font is to the
// standard one.
constexpr double detailFontShare = 11.0 / 13.0;

QString qt(const std::string& text) { return QString::fromStdString(text); }

// A title as a menu item shows it: "&" is otherwise a mnemonic marker.
QString itemTitle(const std::string& title) { return qt(title).replace('&', "&&"); }

// The label keeps its colour though its item is disabled.
void colourLabel(QLabel* label, const QColor& colour) {
  QPalette palette = label->palette();
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    palette.setColor(group, QPalette::WindowText, colour);
  }
  label->setPalette(palette);
}

}  // namespace

QtTrayView::PaletteWatch::PaletteWatch(std::function<void()> changed)
    : changed_(std::move(changed)) {}

bool QtTrayView::PaletteWatch::eventFilter(QObject* watched, QEvent* event) {
  if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) changed_();
  return false;
}

QtTrayView::QtTrayView() {
  menu_.setToolTipsVisible(true);
  QObject::connect(&menu_, &QMenu::aboutToShow, [this] {
    if (onOpen) onOpen();
  });
  tray_.setContextMenu(&menu_);
  // A left click opens the same menu as a right click.
  QObject::connect(&tray_, &QSystemTrayIcon::activated,
                   [this](QSystemTrayIcon::ActivationReason reason) {
                     if (reason == QSystemTrayIcon::Trigger && !menu_.isVisible())
                       menu_.popup(QCursor::pos());
                   });
  // The panel's colours may change with the desktop's theme.
  paletteWatch_ = std::make_unique<PaletteWatch>([this] { drawIcon(); });
  qApp->installEventFilter(paletteWatch_.get());
  drawIcon();
  tray_.show();
}

void QtTrayView::showLook(const TrayLook& look) {
  if (look == look_ && !tray_.icon().isNull()) return;
  look_ = look;
  drawIcon();
  tray_.setToolTip(qt(look.toolTip));
}

void QtTrayView::drawIcon() {
  const QPalette palette = QGuiApplication::palette();
  tray_.setIcon(boltIcon(look_, palette.color(QPalette::WindowText)));
}

bool QtTrayView::hasEntries() const { return !menu_.actions().isEmpty(); }

void QtTrayView::showEntries(const std::vector<MenuEntry>& entries) {
  // While the menu is open every progress step brings new entries; changing
  // the items in place keeps the open menu still under the pointer.
  if (sameShape(entries, shown_)) {
    for (std::size_t i = 0; i < entries.size(); ++i) update(i, entries[i]);
    shown_ = entries;
    return;
  }
  clear();
  for (const MenuEntry& entry : entries) {
    switch (entry.kind) {
      case MenuEntry::Kind::separator: items_.push_back({menu_.addSeparator(), nullptr}); break;
      case MenuEntry::Kind::information: addInformation(entry); break;
      case MenuEntry::Kind::action: addItem(entry); break;
    }
  }
  shown_ = entries;
}

bool QtTrayView::sameShape(const std::vector<MenuEntry>& a, const std::vector<MenuEntry>& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](const MenuEntry& x, const MenuEntry& y) {
           return x.kind == y.kind && x.style == y.style && x.action == y.action &&
                  x.keyEquivalent == y.keyEquivalent &&
                  x.checked.has_value() == y.checked.has_value();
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
  if (entry.style == MenuEntry::Style::headline) {
    font.setBold(true);
    colourLabel(label, palette.color(QPalette::Active, QPalette::WindowText));
  } else {
    font.setPointSizeF(font.pointSizeF() * detailFontShare);
    colourLabel(label, palette.color(QPalette::Active, QPalette::PlaceholderText));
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
  if (!entry.keyEquivalent.empty()) {
    // The platform's command modifier is Ctrl here. The item shows the keys;
    // a shortcut of the menu's own answers them while the menu is open, which
    // the item's shortcut does not in a menu that belongs to no window.
    const QKeySequence keys("Ctrl+" + qt(entry.keyEquivalent).toUpper());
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
