#pragma once

#include <QColor>
#include <QIcon>

#include "desktop/status_menu_model.h"

namespace vellastra {

// The tray icon: the bolt, filled or outlined, in `colour`, with the badge
// drawn with it (a tray icon has no title of its own). Drawn afresh at
// whatever size the tray asks for.
QIcon boltIcon(const TrayLook& look, const QColor& colour);

// The application's own icon, for its windows: the bolt on a rounded square.
QIcon applicationIcon();

}  // namespace vellastra
