/*
 * Decides which files, ports and bus sockets the contained process may still reach.
 * programSandboxPlaces gathers what can be found out about the program itself, and sandboxPolicy
 * turns the places into rules, each with its reason. The system paths come first, then those of
 * the desktop, the program and the user, and last the ports and the D-Bus addresses, which are
 * parsed here. Nothing is opened or restricted: a path that does not exist may stand in the policy
 * and is sorted out when the rules are applied.
 */
#include "core/sandbox/sandbox_policy.h"

#include <cctype>
#include <optional>
#include <string_view>
#include <system_error>

#include "core/base/home_folder.h"
#include "core/base/numbers.h"
#include "core/base/translation.h"

namespace vellastra {
namespace {

namespace fs = std::filesystem;

// What every program reads after start-up, whatever it does.
void addSystemReads(SandboxPolicy& policy) {
  const auto read = [&](const char* path, const char* reason) {
    policy.paths.push_back({path, PathAccess::readOnly, reason});
  };
  read("/usr/lib", "libraries loaded late (the unwinder, a desktop library on demand)");
  read("/usr/lib64", "the dynamic loader of some systems");
  read("/etc/ld.so.cache", "where the dynamic loader finds a library loaded late");
  read("/etc/localtime", "the local time of the log's lines");
  read("/usr/share/zoneinfo", "the local time of the log's lines");
  // A link to the folder of the process that follows it, so the rule covers the process that adds
  // it and not the rest of /proc.
  read("/proc/self", "the process's own memory map and threads, for the C library and sanitizers");
  read("/sys/devices/system/cpu", "the number of processors, for the C library");
  read("/dev/urandom", "random numbers where the system call is missing");
  // Needs writing as well, which readOnly would not grant.
  policy.paths.push_back({"/dev/null", PathAccess::device, "output thrown away"});
}

// Qt's plugins, fonts, icon themes and the settings of the desktop's look.
void addDesktopReads(SandboxPolicy& policy, const fs::path& home) {
  const auto read = [&](const fs::path& path, const char* reason) {
    policy.paths.push_back({path, PathAccess::readOnly, reason});
  };
  read("/usr/share", "fonts, icon themes, keyboard maps, MIME types and translations");
  read("/usr/local/share", "fonts and icon themes installed by hand");
  read("/etc/fonts", "the font configuration");
  read("/etc/xdg", "Qt's and the desktop's system-wide settings");
  read("/etc/gtk-3.0", "the desktop's look, for Qt's GTK theme");
  read("/etc/machine-id", "D-Bus, when it connects to the session bus again");
  read("/var/lib/dbus/machine-id", "D-Bus, when it connects to the session bus again");
  read("/var/cache/fontconfig", "the font cache");
  // With an empty home the paths below would be relative and name folders under the working
  // directory.
  if (home.empty()) return;
  read(home / ".cache" / "fontconfig", "the user's font cache");
  read(home / ".config" / "fontconfig", "the user's font configuration");
  read(home / ".config" / "gtk-3.0", "the user's desktop look");
  read(home / ".config" / "QtProject", "the user's Qt settings");
  read(home / ".config" / "lxqt", "LXQt's palette, whose colours the tray icon's ink follows");
  read(home / ".local" / "share" / "fonts", "the user's fonts");
  read(home / ".fonts", "the user's fonts");
  read(home / ".local" / "share" / "icons", "the user's icon themes");
  read(home / ".icons", "the user's icon themes");
  read(home / ".local" / "share" / "mime", "the user's MIME types");
}

// The value of a hexadecimal digit in either case, or -1 for another character. The cast to
// unsigned char is needed because tolower is undefined for negative values.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

// A D-Bus address value, with its %XX escapes undone.
std::string unescaped(std::string_view value) {
  std::string text;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // An escape needs two characters after the percent sign. In "%2Ftmp" they give 2 and 15, and 2
    // * 16 + 15 = 47 is "/", so the text becomes "/tmp". A broken escape such as "%zz" fails the
    // test and is copied as it stands.
    const int high = value[i] == '%' && i + 2 < value.size() ? hexDigit(value[i + 1]) : -1;
    const int low = high >= 0 ? hexDigit(value[i + 2]) : -1;
    if (low < 0) {
      text += value[i];
      continue;
    }
    text += static_cast<char>(high * 16 + low);
    // Skips the two digits; the loop's own step passes the percent sign.
    i += 2;
  }
  return text;
}

// The value of `key` in one address ("unix:path=/run/user/1000/bus,guid=…").
std::optional<std::string> addressValue(std::string_view address, std::string_view key) {
  const auto colon = address.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view rest = address.substr(colon + 1);
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    // Without a comma the pair is all that is left. In the example above, the key "guid" misses on
    // "path=/run/user/1000/bus", the prefix is cut off after the comma, and the second pair
    // matches.
    const std::string_view pair = rest.substr(0, comma);
    const auto equals = pair.find('=');
    // The whole key is compared, so "path" does not match a longer key that begins with it. The
    // first match wins.
    if (equals != std::string_view::npos && pair.substr(0, equals) == key) {
      return unescaped(pair.substr(equals + 1));
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return std::nullopt;
}

// Each of the addresses of a bus, tried in turn by its clients.
void addBus(SandboxPolicy& policy, std::string_view addresses) {
  // Addresses are split at semicolons. An empty one, or one of another transport, matches neither
  // prefix and adds nothing.
  while (!addresses.empty()) {
    const auto semicolon = addresses.find(';');
    const std::string_view address = addresses.substr(0, semicolon);
    if (address.starts_with("unix:")) {
      // Socket paths go into busSockets, a list apart from `paths`, which addPathRules does not
      // read.
      if (auto path = addressValue(address, "path")) policy.busSockets.emplace_back(*path);
      // Only the presence of an abstract name counts: Landlock cannot let in a single one, so the
      // flag opens them all.
      if (addressValue(address, "abstract")) policy.othersAbstractSockets = true;
    } else if (address.starts_with("tcp:")) {
      if (auto port = addressValue(address, "port")) {
        // An address without a port, or with one that parseUInt16 does not take, adds no rule; its
        // bus then stays out of reach where TCP is restricted.
        if (auto number = parseUInt16(*port)) {
          policy.tcpConnect.push_back({*number, "a D-Bus bus reached over TCP"});
        }
      }
    }
    if (semicolon == std::string_view::npos) break;
    addresses.remove_prefix(semicolon + 1);
  }
}

}  // namespace

// Fills in only what is the same for any use of the program. The desktop flag, the session, log
// and settings folders, the private files and the bus addresses are left for the caller to set
// before sandboxPolicy.
SandboxPlaces programSandboxPlaces(std::uint16_t loggerPort,
                                   std::optional<std::uint16_t> bridgePort,
                                   const fs::path& userDirs) {
  SandboxPlaces places;
  places.loggerPort = loggerPort;
  places.bridgePort = bridgePort;
  places.home = userHome();
  places.userFiles.push_back(userDirs);
  std::error_code error;
  // The link leads to the file being run, wherever it was started from. If it cannot be read,
  // `program` stays unset and the policy has no rule for it.
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (!error) places.program = program;
  places.catalogues = catalogueFolder();
  return places;
}

// Places that are unset or empty add no rule, which means refused, not unrestricted.
SandboxPolicy sandboxPolicy(const SandboxPlaces& places) {
  SandboxPolicy policy;
  addSystemReads(policy);
  if (places.desktop) addDesktopReads(policy, places.home);
  if (places.program) {
    policy.paths.push_back({*places.program, PathAccess::readOnly, "the program's own file"});
  }
  if (places.catalogues) {
    policy.paths.push_back(
        {*places.catalogues, PathAccess::readOnly, "the translations of the texts people read"});
  }
  for (const fs::path& file : places.userFiles) {
    policy.paths.push_back({file, PathAccess::readOnly, "the names of the user's folders"});
  }
  // A rule on a folder holds for everything below it, so files made there later need no rule of
  // their own.
  for (const fs::path& folder : places.sessionFolders) {
    policy.paths.push_back({folder, PathAccess::readWrite, "saved sessions and check reports"});
  }
  if (places.logFolder) {
    policy.paths.push_back({*places.logFolder, PathAccess::readWrite, "the log and its last part"});
  }
  if (places.settingsFolder) {
    policy.paths.push_back({*places.settingsFolder, PathAccess::readWrite, "the settings file"});
  }
  for (const fs::path& file : places.privateFiles) {
    policy.paths.push_back({file, PathAccess::readWrite,
                            "the tray's icons and lock, the way back from the logger's Wi-Fi"});
  }
  // Binding needs its own rule even for a port bound before the sandbox came: the socket already
  // open goes on working, but a new bind is checked again.
  if (places.bridgePort) {
    policy.tcpBind.push_back({*places.bridgePort, "the bridge, bound again after Try Again"});
  }
  // From ABI 4 on, this port and those of TCP buses are the only ones the process can still
  // connect to.
  if (places.loggerPort) policy.tcpConnect.push_back({*places.loggerPort, "the logger"});
  // Each entry may itself hold several addresses; addBus takes them apart and may also set
  // othersAbstractSockets.
  for (const std::string& bus : places.busAddresses) addBus(policy, bus);
  return policy;
}

}  // namespace vellastra
