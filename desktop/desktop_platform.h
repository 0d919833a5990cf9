#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/alert.h"

namespace vellastra {

// A desktop notification. Each replaces the one shown before it, so that one
// event never stacks up beside the last.
struct Notice {
  std::string summary;
  std::string body;
  // Offered as an action that shows them in the file manager; none when empty.
  std::vector<std::filesystem::path> reveal;

  bool operator==(const Notice&) const = default;
};

// What the status menu and the application delegate need of the desktop.
// Main thread only.
class DesktopPlatform {
 public:
  virtual ~DesktopPlatform() = default;
  // Brings the application to the front, even when another one is active,
  // and runs the alert modally.
  virtual AlertAnswer runAlert(const Alert& alert) = 0;
  // In the default browser.
  virtual void openUrl(const std::string& url) = 0;
  // With the desktop's default application for the file.
  virtual void openFile(const std::filesystem::path& file) = 0;
  // Shows the items selected in the file manager.
  virtual void reveal(const std::vector<std::filesystem::path>& items) = 0;
  // The standard About box with these credits and the link version.
  virtual void showAbout(const std::string& credits) = 0;
  // Ends the event loop; the delegate's terminate handling runs first.
  virtual void quit() = 0;
  // Calls `then` once on the main thread, `seconds` from now.
  virtual void after(double seconds, std::function<void()> then) = 0;
  // Closes the alert that runAlert shows now as if it had been dismissed;
  // nothing when none shows.
  virtual void closeAlert() = 0;
  // Through the desktop's notification service; nothing when there is none.
  virtual void notify(const Notice& notice) = 0;
};

// The per-user settings store. Missing values read as false.
class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  virtual bool flag(std::string_view key) const = 0;
  virtual void setFlag(std::string_view key, bool value) = 0;
};

// Whether the application starts when the user logs in (Start at Login).
class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual bool enabled() const = 0;
  // Throws std::exception, whose what() the user is shown.
  virtual void setEnabled(bool on) = 0;
};

}  // namespace vellastra
