/*
 * Works out the tray application's paths from an environment map, a home folder and the path of an
 * executable. ofThisProcess takes the last two from the running process and hands over to of,
 * which joins fixed names onto the XDG base folders. An unset or unusable variable is not an
 * error: the default under the home folder takes its place.
 */
#include "desktop/desktop_locations.h"

#include <system_error>

#include "core/base/home_folder.h"
#include "core/sessions/session_folder.h"

namespace vellastra {
namespace {

namespace fs = std::filesystem;

// An XDG variable counts only when it holds an absolute path.
fs::path baseFolder(const DesktopLocations::Environment& environment, const std::string& name,
                    const fs::path& fallback) {
  auto found = environment.find(name);
  if (found == environment.end() || found->second.empty()) return fallback;
  fs::path value(found->second);
  // A relative value such as "state" gives the fallback, as it would otherwise depend on the
  // working directory.
  return value.is_absolute() ? value : fallback;
}

// An AppImage runs from a temporary mount; the file the user keeps is the
// AppImage itself, which its runtime names in $APPIMAGE.
fs::path applicationOf(const DesktopLocations::Environment& environment,
                       const fs::path& executable) {
  auto image = environment.find("APPIMAGE");
  auto mount = environment.find("APPDIR");
  if (image == environment.end() || mount == environment.end() || mount->second.empty()) {
    return executable;
  }
  fs::path imagePath(image->second);
  // Compares the paths as text, without looking at the disk. With the mount /tmp/m,
  // /tmp/m/usr/bin/app gives usr/bin/app, while /usr/bin/app gives a path that begins with "..",
  // so the variables belong to another AppImage. The result is empty when only one of the two
  // paths is absolute.
  const auto inside = executable.lexically_relative(fs::path(mount->second));
  if (!imagePath.is_absolute() || inside.empty() || *inside.begin() == "..") return executable;
  return imagePath;
}

}  // namespace

DesktopLocations DesktopLocations::of(const Environment& environment, const fs::path& home,
                                      const fs::path& executable) {
  DesktopLocations locations;
  locations.home = home;
  locations.application = applicationOf(environment, executable);
  locations.logFile = baseFolder(environment, "XDG_STATE_HOME", home / ".local" / "state") /
                      "vellastra" / "Vellastra.log";
  locations.autostartFile = baseFolder(environment, "XDG_CONFIG_HOME", home / ".config") /
                            "autostart" / "vellastra.desktop";
  locations.lxqtSettings =
      baseFolder(environment, "XDG_CONFIG_HOME", home / ".config") / "lxqt" / "lxqt.conf";
  // Passed on as it stands, without baseFolder's check; an unset variable and an empty one look
  // the same to the callee.
  auto configHome = environment.find("XDG_CONFIG_HOME");
  locations.sessionFolder =
      standardSessionFolderPath(home, configHome == environment.end() ? "" : configHome->second);
  return locations;
}

DesktopLocations DesktopLocations::ofThisProcess(const Environment& environment) {
  std::error_code error;
  // With the error code a failed read does not throw but leaves the path empty.
  fs::path executable = fs::read_symlink("/proc/self/exe", error);
  return of(environment, userHome(), executable);
}

}  // namespace vellastra
