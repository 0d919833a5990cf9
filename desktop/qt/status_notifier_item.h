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
// AppIndicator extension and KDE Plasma show them. The icon goes by name (the
// desktop tints symbolic icons for its panel), with pictures for hosts that
// do not look names up, and the badge as the item's label; one menu answers
// both clicks. It registers with the tray's watcher whenever one appears, so
// a tray that starts late, or again, shows it. Main thread only.
class StatusNotifierItem {
 public:
  // `iconThemePath`: a folder where the icon's names are found.
  StatusNotifierItem(QDBusConnection bus, QString iconThemePath);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  // Whether a tray's watcher runs on the bus now.
  static bool watcherRuns(const QDBusConnection& bus);

  // `pictures`: the icon drawn at a few sizes, badge included.
  void showLook(const TrayLook& look, std::vector<QImage> pictures);
  void showMenu(std::vector<DBusMenuItem> items);
  // Whether the tray's watcher took the item.
  bool registered() const { return registered_; }

  // The tray is about to open the menu: it can be filled now.
  std::function<void()> onAboutToShow;
  // An item was clicked; called from the event loop, not from within the call.
  std::function<void(MenuAction)> onAction;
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

  QDBusConnection bus_;
  QString service_;
  std::unique_ptr<Object> object_;
  QDBusServiceWatcher watcher_;
  bool registered_ = false;
  // The highest id the menu's items have had.
  int lastId_ = 0;
  // What the tray has been told of the look.
  TrayLook told_;
  bool toldOnce_ = false;
  QByteArray toldPictures_;
  bool telling_ = false;
  QObject context_;  // for the timer that tells
};

}  // namespace vellastra
