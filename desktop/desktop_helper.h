#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/unique_fd.h"
#include "desktop/desktop_platform.h"

namespace vellastra {

// What the contained tray application cannot do itself, done by a small
// process of its own that it starts before it is contained: opening the
// website, the log file or a folder with the desktop's default application
// (which starts a program), and writing or removing the autostart entry
// (which the sandbox keeps out of reach, since an entry there runs any
// program at the next login). The helper takes only these few requests, and
// opens only the site's pages, the log file and folders, so a fault in the
// application gains nothing through it that the sandbox took away.
class DesktopHelper {
 public:
  struct Settings {
    // What opens a location with the desktop's default application.
    std::vector<std::string> opener = {"xdg-open"};
    // Web addresses that begin with this are opened (the website).
    std::string siteAddress;
    std::filesystem::path logFile;
    std::filesystem::path autostartFile;
    std::filesystem::path application;  // what the autostart entry starts
    // How long a request may wait for the helper's answer.
    std::chrono::milliseconds answerWait{5000};
  };

  // Starts the helper with fork. Call it while the process has one thread
  // (before Qt starts any): the helper lives as a copy of it. Nothing when it
  // cannot be started.
  static std::unique_ptr<DesktopHelper> start(Settings settings);
  ~DesktopHelper();
  DesktopHelper(const DesktopHelper&) = delete;
  DesktopHelper& operator=(const DesktopHelper&) = delete;

  // Opens an "https:" address of the site or a "file:" location of the log
  // or a folder. False when the helper refused it or did not answer.
  bool open(const std::string& location);
  bool autostartEnabled();
  // Throws std::runtime_error with the reason the helper gave.
  void setAutostart(bool on);

  pid_t pid() const { return pid_; }

 private:
  DesktopHelper(UniqueFd socket, pid_t pid, std::chrono::milliseconds answerWait);
  std::optional<std::string> ask(char kind, const std::string& text);

  UniqueFd socket_;
  pid_t pid_;
  std::chrono::milliseconds answerWait_;
};

// Start at Login through the helper.
class HelperAutostart : public Autostart {
 public:
  explicit HelperAutostart(DesktopHelper& helper) : helper_(helper) {}
  bool enabled() const override { return helper_.autostartEnabled(); }
  void setEnabled(bool on) override { helper_.setAutostart(on); }

 private:
  DesktopHelper& helper_;
};

}  // namespace vellastra
