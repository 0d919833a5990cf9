#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QLabel>
#include <QMenu>
#include <QShortcut>
#include <QSystemTrayIcon>

#include "app/desktop/tray_view.h"

namespace vellastra {

// The status menu on a Linux desktop: a tray icon with a menu that is
// filled just before it opens, on a right click or a left one.
class QtTrayView : public TrayView {
 public:
  QtTrayView();
  QtTrayView(const QtTrayView&) = delete;
  QtTrayView& operator=(const QtTrayView&) = delete;

  void showLook(const TrayLook& look) override;
  bool hasEntries() const override;
  void showEntries(const std::vector<MenuEntry>& entries) override;

 private:
  static bool sameShape(const std::vector<MenuEntry>& a, const std::vector<MenuEntry>& b);
  void update(std::size_t index, const MenuEntry& entry);
  void clear();
  void addInformation(const MenuEntry& entry);
  void addItem(const MenuEntry& entry);
  void drawIcon();

  // Tells when the application's palette changes.
  class PaletteWatch : public QObject {
   public:
    explicit PaletteWatch(std::function<void()> changed);
    bool eventFilter(QObject* watched, QEvent* event) override;

   private:
    std::function<void()> changed_;
  };

  QMenu menu_;
  QSystemTrayIcon tray_;
  TrayLook look_;
  // The menu's entries as shown, each with its item (and label, for the
  // information lines).
  struct Item {
    QAction* action;
    QLabel* label;
  };
  std::vector<MenuEntry> shown_;
  std::vector<Item> items_;
  std::vector<QShortcut*> shortcuts_;  // the items' keys, owned by the menu
  std::unique_ptr<PaletteWatch> paletteWatch_;
};

}  // namespace vellastra
