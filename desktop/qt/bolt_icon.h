#pragma once

#include <QColor>
#include <QIcon>

#include <string>

#include "desktop/bolt.h"
#include "desktop/status_menu_model.h"

namespace vellastra {

// The tray icon: the bolt, filled or outlined, in `colour`, with the badge
// drawn with it (a tray icon has no title of its own). Drawn afresh at
// whatever size the tray asks for.
QIcon boltIcon(const TrayLook& look, const QColor& colour);

// The badge's lettering as SVG path data, fitted into `band` of the design
// square the way the icon draws it: for an icon by name with the badge in it.
std::string badgeOutline(const std::string& badge, const BoltRect& band);

// The application's own icon, for its windows: the bolt on a rounded square.
QIcon applicationIcon();

}  // namespace vellastra
