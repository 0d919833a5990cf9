#pragma once

#include <map>
#include <optional>
#include <string>

namespace vellastra {

// The display the tray application is to open, from the environment the
// desktop session gave it.
struct DisplaySession {
  // The toolkit's platform plugins to try, in order, separated by ";":
  // "wayland", "xcb", or what QT_QPA_PLATFORM names.
  std::string platforms;
  // What the user is told when it cannot be opened: "DISPLAY=:1", for example.
  std::string described;

  using Environment = std::map<std::string, std::string>;
  // Nothing when there is no display at all. A Wayland session is tried on
  // Wayland first, then on its X server if it has one; an X11 session, or an
  // X server alone, only on X, so that no Wayland plugin is looked for there.
  static std::optional<DisplaySession> of(const Environment& environment);

  bool operator==(const DisplaySession&) const = default;
};

}  // namespace vellastra
