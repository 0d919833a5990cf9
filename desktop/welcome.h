#pragma once

#include <optional>

#include "desktop/alert.h"

namespace vellastra {

// The two stored settings behind the welcome; missing values read as false.
struct WelcomeSettings {
  bool shown = false;                // "welcomeShown"
  bool shownInApplications = false;  // "welcomeShownInApplications"
  bool operator==(const WelcomeSettings&) const = default;
};

// The welcome to show at launch, with the settings to store when it shows.
// Its first button opens the website; its check box, offered only when
// running from the applications folders, switches Start at Login on.
struct Welcome {
  Alert alert;
  WelcomeSettings after;
  bool operator==(const Welcome&) const = default;
};

// Shown on the very first launch, and once more on the first launch from the
// applications folders if the first was elsewhere; never again after that.
std::optional<Welcome> welcomeFor(WelcomeSettings before, bool inApplications);

}  // namespace vellastra
