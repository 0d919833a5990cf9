#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QImage>
#include <QObject>
#include <QString>

#include "desktop/dbus_menu_item.h"
#include "desktop/status_menu_model.h"

namespace vellastra {

// The tray icon and its menu for trays that draw them themselves, over D-Bus:
// an org.kde.StatusNotifierItem with a com.canonical.dbusmenu menu, as GNOME's
// AppIndicator extension, KDE Plasma, Xfce, LXQt and MATE show them. The icon
// goes by name (the desktop tints symbolic icons for its panel), with
// pictures for hosts that do not look names up, and the badge as the item's
// label where the host shows one (or in the icon, whose name then says it).
// The host opens the menu on a right click; a left click the host hands to
// the item goes to onActivate. While the host shows the menu its rows stay
// as they are (see keptInShape); the new layout follows when it closes, or
// when it is about to open again. It
// registers with the tray's watcher whenever one appears, so a tray that
// starts late, or again, shows it. Main thread only.
class StatusNotifierItem {
 public:
  // `iconThemePath`: a folder where the icon's names are found.
  // `openedByAboutToShow`: the host shows the menu whenever it asks whether
  // it is about to, and never says when it shows or closes it (Xfce's).
  StatusNotifierItem(QDBusConnection bus, QString iconThemePath, bool openedByAboutToShow = false);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  // Whether a tray's watcher runs on the bus now.
  static bool watcherRuns(const QDBusConnection& bus);

  // `iconName`: the icon in the icon theme path, the badge in it or not
  // (empty: the host draws the pictures);
  // `label`: whether the badge goes as the item's label, for hosts that
  // show one; `pictures`: the icon drawn at a few sizes, badge included.
  void showLook(const TrayLook& look, QString iconName, bool label, std::vector<QImage> pictures);
  // Has the tray fetch the icon again, as after a change of the desktop's
  // colours: hosts keep what they loaded for a name until told.
  void redraw();
  void showMenu(std::vector<DBusMenuItem> items);
  // Whether the tray's watcher took the item.
  bool registered() const { return registered_; }

  // The tray is about to open the menu: it can be filled now.
  std::function<void()> onAboutToShow;
  // An item was clicked; called from the event loop, not from within the call.
  std::function<void(MenuAction)> onAction;
  // The tray left a click to the item (Activate, SecondaryActivate), at this
  // point of the screen; from the event loop.
  std::function<void(int x, int y)> onActivate;
  // The watcher took the item.
  std::function<void()> onRegistered;

 private:
  class Object;
  void registerWithWatcher();
  void emitSignal(const QString& path, const QString& interface, const QString& name,
                  const QList<QVariant>& arguments = {});
  // Tells the tray what changed, once the changes of this moment are all in.
  void tellSoon();
  void tell();
  // The host opened the menu, or closed it: while it is open its rows stay.
  void holdMenu(bool open);

  const bool openedByAboutToShow_;
  QDBusConnection bus_;
  QString service_;
  std::unique_ptr<Object> object_;
  QDBusServiceWatcher watcher_;
  bool registered_ = false;
  // The highest id the menu's items have had.
  int lastId_ = 0;
  // The menu as it is, which the host gets once it closes the menu.
  std::vector<DBusMenuItem> wanted_;
  bool menuOpen_ = false;
  // What the tray has been told of the look.
  TrayLook told_;
  QString toldIconName_;
  bool toldLabel_ = false;
  bool redrawn_ = false;
  bool toldOnce_ = false;
  QByteArray toldPictures_;
  bool telling_ = false;
  QObject context_;  // for the timer that tells
};

}  // namespace vellastra
