#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace vellastra {

// A modal alert as the desktop shows it, after bringing the application to
// the front.
struct Alert {
  std::string message;
  std::string informative;
  // Left to right as the platform orders them, the first being the default;
  // none gives the platform's single default button.
  std::vector<std::string> buttons;
  // The title of a check box that starts switched on.
  std::optional<std::string> checkBox;
  // The button that closing the alert (Esc, the window's close button)
  // stands for; without one the last, the alert's way out.
  std::optional<std::size_t> dismissButton = std::nullopt;
  // Which icon the alert carries: news, a caution, or something that failed.
  enum class Kind { information, warning, failure };
  Kind kind = Kind::information;

  bool operator==(const Alert&) const = default;
};

// How the user closed an alert.
struct AlertAnswer {
  std::size_t button = 0;  // index into Alert::buttons (0 for the default button)
  bool checkBoxOn = false;
};

// The button an alert closed without a click answers with.
inline std::size_t dismissedButton(const Alert& alert) {
  if (alert.dismissButton) return *alert.dismissButton;
  return alert.buttons.empty() ? 0 : alert.buttons.size() - 1;
}

}  // namespace vellastra
