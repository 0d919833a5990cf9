/*
 * Chooses the Qt platform plugins to try, and the words that describe the display, from the
 * session's environment variables. An explicit QT_QPA_PLATFORM comes first, then Wayland, then X.
 */
#include "desktop/display_session.h"

namespace vellastra {
namespace {

// An unset variable reads as empty, so callers treat both alike.
std::string valueOf(const DisplaySession::Environment& environment, const std::string& name) {
  auto found = environment.find(name);
  return found == environment.end() ? "" : found->second;
}

}  // namespace

std::optional<DisplaySession> DisplaySession::of(const Environment& environment) {
  const std::string chosen = valueOf(environment, "QT_QPA_PLATFORM");
  const std::string wayland = valueOf(environment, "WAYLAND_DISPLAY");
  const std::string x = valueOf(environment, "DISPLAY");
  std::string described;
  if (!wayland.empty()) described = "WAYLAND_DISPLAY=" + wayland;
  // The inner parentheses make a std::string first; two plain literals cannot be added.
  if (!x.empty()) described += (described.empty() ? "" : ", ") + ("DISPLAY=" + x);
  if (!chosen.empty()) {
    if (described.empty()) described = "QT_QPA_PLATFORM=" + chosen;
    return DisplaySession{chosen, described};
  }
  const bool x11Session = valueOf(environment, "XDG_SESSION_TYPE") == "x11";
  // An X11 session type rules Wayland out only when DISPLAY is set too.
  if (!wayland.empty() && !(x11Session && !x.empty())) {
    return DisplaySession{x.empty() ? "wayland" : "wayland;xcb", described};
  }
  if (!x.empty()) return DisplaySession{"xcb", "DISPLAY=" + x};
  return std::nullopt;
}

}  // namespace vellastra
