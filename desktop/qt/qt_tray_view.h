#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QColor>
#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QFileSystemWatcher>
#include <QLabel>
#include <QMenu>
#include <QShortcut>
#include <QSystemTrayIcon>
#include <QTimer>

#include "desktop/qt/status_notifier_item.h"
#include "desktop/tray_view.h"

namespace vellastra {

// The status menu on a Linux desktop. A tray that draws its icons itself
// over D-Bus (GNOME's AppIndicator extension, KDE Plasma, Xfce, LXQt, MATE)
// gets a StatusNotifierItem; any other gets the XEmbed icon that Qt docks
// into it, with a menu drawn here and the bolt in black or white for the
// panel it sits on. A tray that starts after the application, of either
// kind, is taken up when it appears, and a connection to the session bus that
// is lost is made again. Both clicks open the one menu, which is filled just
// before it opens: the host's own for a D-Bus tray, or the one drawn here
// where the host leaves the click to the item. A change of the desktop's
// colours draws the icon again.
class QtTrayView : public TrayView {
 public:
  // `bus`: the session bus, where D-Bus trays are found; `iconThemePath` the
  // folder in which they find the icon's names, where the icons are written
  // as they are needed. `desktop`: XDG_CURRENT_DESKTOP; `lxqtSettings`
  // LXQt's, for the colours of its panel.
  QtTrayView(QDBusConnection bus, QString iconThemePath, const std::string& desktop,
             std::filesystem::path lxqtSettings);
  QtTrayView(const QtTrayView&) = delete;
  QtTrayView& operator=(const QtTrayView&) = delete;
  ~QtTrayView() override;

  void showLook(const TrayLook& look) override;
  bool hasEntries() const override;
  void showEntries(const std::vector<MenuEntry>& entries) override;
  bool inTray() const override;

 private:
  static bool sameShape(const std::vector<MenuEntry>& a, const std::vector<MenuEntry>& b);
  void watchForDBusTray();
  void checkBus();
  void useDBusTray();
  void useXEmbedTray();
  void checkXEmbedTray();
  void trayShown();
  void update(std::size_t index, const MenuEntry& entry);
  void clear();
  void addInformation(const MenuEntry& entry);
  void addItem(const MenuEntry& entry);
  void drawIcon();
  // The icon's name in the icon theme path, for a D-Bus tray: with the badge
  // in it where the host shows no label, once its file is there.
  QString iconNameFor(const TrayLook& look);
  void watchColours();
  void coloursChanged();
  // The ink of the pictures and files sent to a D-Bus tray: where the
  // desktop says what its panel's colours are, for them; else for the
  // application's palette.
  QColor dbusInk() const;
  // Opens the menu beside the icon, leaving the icon and its badge in view.
  void popUp();
  // Opens the menu at a point of the screen that a D-Bus tray gave.
  void popUpAt(QPoint point);
  // Where the menu's corner goes for it to open beside `icon`.
  QPoint besideIcon(const QRect& icon) const;
  // A menu that grew while open is moved back onto the screen.
  void keepMenuOnScreen();
  // The colour of the panel around the XEmbed icon, as it shows on screen.
  std::optional<QColor> panelColour() const;

  // Tells when the application's palette changes.
  class PaletteWatch : public QObject {
   public:
    explicit PaletteWatch(std::function<void()> changed);
    bool eventFilter(QObject* watched, QEvent* event) override;

   private:
    std::function<void()> changed_;
  };

  QDBusConnection bus_;
  QString iconThemePath_;
  // The host shows the item's label (GNOME's and Unity's do): the badge goes
  // there, and the icon is the plain bolt.
  bool hostShowsLabel_ = false;
  std::filesystem::path lxqtSettings_;
  bool lxqt_ = false;
  bool xfce_ = false;
  // MATE's panel finds an icon file only some seconds after it was written.
  bool mate_ = false;
  // The icons written so far; after each change of the desktop's colours
  // they are written again under new names, which hosts load afresh.
  std::vector<std::string> written_;
  int generation_ = 0;
  QColor dbusInk_;
  QTimer coloursChanged_;
  QFileSystemWatcher lxqtWatch_;
  QMenu menu_;
  std::unique_ptr<QSystemTrayIcon> xembed_;
  std::unique_ptr<StatusNotifierItem> dbus_;
  std::unique_ptr<QDBusServiceWatcher> dbusWatcher_;
  QTimer xembedCheck_;
  QTimer busCheck_;
  bool busLost_ = false;
  int busConnections_ = 0;  // made here, after the first was lost
  bool xembedShown_ = false;
  bool shownInTray_ = false;
  QColor ink_;
  TrayLook look_;
  // The menu's entries as shown, each with its item (and label, for the
  // information lines).
  struct Item {
    QAction* action;
    QLabel* label;
  };
  std::vector<MenuEntry> shown_;
  // Entries of another shape, held while the menu is open.
  std::optional<std::vector<MenuEntry>> waiting_;
  std::vector<Item> items_;
  std::vector<QShortcut*> shortcuts_;  // the items' keys, owned by the menu
  std::unique_ptr<PaletteWatch> paletteWatch_;
};

}  // namespace vellastra
