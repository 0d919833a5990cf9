#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace vellastra {

// Where the tray application finds itself and keeps its files on a Linux
// desktop, after the XDG base directory rules.
struct DesktopLocations {
  std::filesystem::path home;
  // What runs: the executable, or the AppImage it was started from.
  std::filesystem::path application;
  // $XDG_STATE_HOME/vellastra/Vellastra.log, by default under ~/.local/state.
  std::filesystem::path logFile;
  // $XDG_CONFIG_HOME/autostart/vellastra.desktop, by default under ~/.config.
  std::filesystem::path autostartFile;
  // $XDG_CONFIG_HOME/lxqt/lxqt.conf: LXQt's theme and palette, whose colours
  // its panel is drawn in.
  std::filesystem::path lxqtSettings;
  // MyChron in the user's download folder (XDG_DOWNLOAD_DIR of
  // user-dirs.dirs, else ~/Downloads), where the jobs save.
  std::filesystem::path sessionFolder;

  using Environment = std::map<std::string, std::string>;
  static DesktopLocations of(const Environment& environment, const std::filesystem::path& home,
                             const std::filesystem::path& executable);
  // Of this process, whose environment is `environment`: its home directory
  // and executable.
  static DesktopLocations ofThisProcess(const Environment& environment);

  bool operator==(const DesktopLocations&) const = default;
};

}  // namespace vellastra
