#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vellastra {

// What a program resolved at start-up and still needs once it serves: the
// only places, ports and buses its sandbox leaves open to it.
struct SandboxPlaces {
  // Where sessions and connection-check reports are saved (kartsync --to,
  // --save-new-to, MyChron in the download folder). Made at start-up when
  // missing, since a folder that is not there yet cannot be let in.
  std::vector<std::filesystem::path> sessionFolders;
  // The log file's folder, and the settings file's.
  std::optional<std::filesystem::path> logFolder;
  std::optional<std::filesystem::path> settingsFolder;
  // The program's own files in the private folder: the tray's icons and its
  // lock, the folder of the way back from the logger's Wi-Fi.
  std::vector<std::filesystem::path> privateFiles;
  // Files of the user's that the program reads while it runs: the names of
  // the user's folders (user-dirs.dirs), which say the session folder's name.
  std::vector<std::filesystem::path> userFiles;
  // The bridge's port, once bound (or the one asked for).
  std::optional<std::uint16_t> bridgePort;
  // The logger's TCP port; its keepalive is UDP, which no rule covers.
  std::optional<std::uint16_t> loggerPort;
  // The D-Bus buses the program talks to, by their addresses
  // ("unix:path=/run/user/1000/bus"): the session bus of the tray, the system
  // bus where the network is asked about.
  std::vector<std::string> busAddresses;
  // The tray application: Qt's plugins, fonts, icon themes and the user's
  // settings for them, read while it runs.
  bool desktop = false;
  std::filesystem::path home;
  // The running program's own file, read by a sanitizer's report.
  std::optional<std::filesystem::path> program;
  // The compiled translations, which gettext opens the first time a text is
  // translated, often only once the sandbox is entered.
  std::optional<std::filesystem::path> catalogues;
};

// What every program of ours keeps using once contained: the logger's TCP
// port, the bridge's port when it has one, the user's home, `userDirs` (which
// names the session folder), its own file and the translations.
SandboxPlaces programSandboxPlaces(std::uint16_t loggerPort,
                                   std::optional<std::uint16_t> bridgePort,
                                   const std::filesystem::path& userDirs);

enum class PathAccess {
  readOnly,   // read files and list folders
  readWrite,  // also make, write, truncate, rename and remove files and folders
  device,     // read and write a device (/dev/null)
};

struct PathRule {
  std::filesystem::path path;
  PathAccess access;
  std::string reason;
};

struct PortRule {
  std::uint16_t port;
  std::string reason;
};

// What the sandbox allows; everything else of a kind the kernel can refuse is
// refused. Rules for paths that are not there are passed over when applied.
struct SandboxPolicy {
  std::vector<PathRule> paths;
  std::vector<PortRule> tcpBind;
  std::vector<PortRule> tcpConnect;
  // D-Bus sockets the program keeps using, for the record: Landlock does not
  // govern connecting to a socket by its path.
  std::vector<std::filesystem::path> busSockets;
  // A bus at an abstract address lies outside the sandbox: connecting to it
  // again (after a lost connection) needs abstract sockets of others.
  bool othersAbstractSockets = false;
};

// The one policy builder, for every program and for the tests that check it.
SandboxPolicy sandboxPolicy(const SandboxPlaces& places);

}  // namespace vellastra
