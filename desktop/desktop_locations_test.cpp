/*
 * Checks the paths that DesktopLocations::of derives, with made-up environments in place of the
 * process's own. Two tests run tables of cases that need no such files to exist; the one between
 * them writes a real user-dirs.dirs into a scratch home, because the download folder is read from
 * that file.
 */
#include "desktop/desktop_locations.h"

#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

namespace vellastra {
namespace {

// XDG_CONFIG_HOME moves two paths at once, the autostart entry and the LXQt settings, so each row
// gives both. XDG_STATE_HOME moves the log alone.
TEST(DesktopLocationsTest, FollowTheXdgFolders) {
  struct Case {
    const char* what;
    DesktopLocations::Environment environment;
    const char* logFile;
    const char* autostartFile;
    const char* lxqtSettings;
  };
  const Case cases[] = {
      {"defaults",
       {},
       "/home/racer/.local/state/vellastra/Vellastra.log",
       "/home/racer/.config/autostart/vellastra.desktop",
       "/home/racer/.config/lxqt/lxqt.conf"},
      {"set",
       {{"XDG_STATE_HOME", "/var/state"}, {"XDG_CONFIG_HOME", "/etc/racer"}},
       "/var/state/vellastra/Vellastra.log",
       "/etc/racer/autostart/vellastra.desktop",
       "/etc/racer/lxqt/lxqt.conf"},
      // Relative or empty values are not used.
      {"relative or empty",
       {{"XDG_STATE_HOME", "state"}, {"XDG_CONFIG_HOME", ""}},
       "/home/racer/.local/state/vellastra/Vellastra.log",
       "/home/racer/.config/autostart/vellastra.desktop",
       "/home/racer/.config/lxqt/lxqt.conf"},
  };
  // The label is printed on a mismatch, since the rows share these lines. The home and the session
  // folder are expected to be the same in each row, whatever the variables say.
  for (const Case& c : cases) {
    const auto locations = DesktopLocations::of(c.environment, "/home/racer", "/usr/bin/vellastra");
    EXPECT_EQ(locations.logFile, c.logFile) << c.what;
    EXPECT_EQ(locations.autostartFile, c.autostartFile) << c.what;
    EXPECT_EQ(locations.lxqtSettings, c.lxqtSettings) << c.what;
    EXPECT_EQ(locations.sessionFolder, "/home/racer/Downloads/MyChron");
    EXPECT_EQ(locations.home, "/home/racer");
  }
}

// The jobs save into the download folder that XDG_CONFIG_HOME's user-dirs.dirs names.
TEST(DesktopLocationsTest, SessionFolderIsInTheUsersDownloadFolder) {
  namespace fs = std::filesystem;
  // The process id keeps test programs that run at the same time out of each other's folders.
  const fs::path home =
      fs::temp_directory_path() / ("vellastra-locations-" + std::to_string(::getpid()));
  fs::create_directories(home / "config");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before of looks for it. $HOME in the value has to be expanded to the home passed in, which
  // gives home/Scaricati.
  std::ofstream(home / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Scaricati\"\n";
  const auto locations = DesktopLocations::of({{"XDG_CONFIG_HOME", (home / "config").string()}},
                                              home, "/usr/bin/vellastra");
  EXPECT_EQ(locations.sessionFolder, home / "Scaricati" / "MyChron");
  // Without the variable, the file in home/config is not consulted and the folder is the default,
  // Downloads.
  EXPECT_EQ(DesktopLocations::of({}, home, "/usr/bin/vellastra").sessionFolder,
            home / "Downloads" / "MyChron");
  // Reached even after a mismatch, as EXPECT_EQ, unlike ASSERT_EQ, lets the test go on.
  fs::remove_all(home);
}

// Both variables must be set and the executable must lie under APPDIR before APPIMAGE is believed.
// The "inherited" row sets both, but /usr/bin/vellastra is not under /tmp/.mount_Other, so the
// executable stays the application.
TEST(DesktopLocationsTest, AnAppImageIsTheFileTheUserKeeps) {
  struct Case {
    const char* what;
    DesktopLocations::Environment environment;
    const char* executable;
    const char* application;
  };
  const Case cases[] = {
      {"plain", {}, "/usr/bin/vellastra", "/usr/bin/vellastra"},
      {"from its mount",
       {{"APPIMAGE", "/home/racer/Applications/Vellastra.AppImage"},
        {"APPDIR", "/tmp/.mount_VellaX1"}},
       "/tmp/.mount_VellaX1/usr/bin/vellastra",
       "/home/racer/Applications/Vellastra.AppImage"},
      // Inherited from an AppImage that started this one: not ours.
      {"inherited",
       {{"APPIMAGE", "/home/racer/Applications/Other.AppImage"}, {"APPDIR", "/tmp/.mount_Other"}},
       "/usr/bin/vellastra",
       "/usr/bin/vellastra"},
      {"without its mount",
       {{"APPIMAGE", "/home/racer/V.AppImage"}},
       "/usr/bin/vellastra",
       "/usr/bin/vellastra"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DesktopLocations::of(c.environment, "/home/racer", c.executable).application,
              c.application)
        << c.what;
  }
}

}  // namespace
}  // namespace vellastra
