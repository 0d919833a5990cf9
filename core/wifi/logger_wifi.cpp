/*
 * Finds loggers' networks through NetworkManager, joins one, and later brings the device back to
 * what it was on. A join lists the networks, notes the active profile, activates the logger's
 * profile and returns a WifiReturn; leaving and the still-joined check work from that record, not
 * from state in the object. The object itself keeps only its limits and the time of the last scan
 * request. The free functions at the end store the same record in a file, one hexadecimal field
 * per line, so that another process can read it back.
 */
#include "core/wifi/logger_wifi.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "core/base/durable_file.h"
#include "core/base/log.h"
#include "core/base/private_folder.h"
#include "core/base/settings_file.h"
#include "core/base/text.h"
#include "core/wifi/logger_network.h"
#include "core/wifi/wifi_error.h"

namespace vellastra {
namespace {

namespace fs = std::filesystem;

constexpr const char* logTag = "wifi";

// What the sentences call a previous network that has no name.
std::string previousNetworkName(const WifiReturn& joined) {
  return joined.previousName.empty() ? "the network you were on" : loggedText(joined.previousName);
}

// The user a new profile is private to, so that making it needs no
// administrator.
std::string thisUser() {
  // The entry is null when the user id has no account record; the result is then empty. The text
  // is copied into the returned string because getpwuid's storage may be overwritten by a later
  // call.
  const passwd* entry = ::getpwuid(::getuid());
  return entry && entry->pw_name ? entry->pw_name : "";
}

// The return file holds each name as hexadecimal, so that any byte of an
// SSID or a profile's id survives a line-based file.
std::string hexText(std::string_view bytes) { return hexPacked(asBytes(bytes)); }

// Gives nullopt for text that does not parse as hexadecimal, which keeps a damaged value distinct
// from an empty one.
std::optional<std::string> fromHexText(std::string_view text) {
  const std::optional<Bytes> bytes = parseHex(text);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace

// The listed values fill {1} and {2} in order. A disconnect names the logger's network from the
// parameter, because leave() returns no network in that case.
Sentence leaveText(const LeaveResult& left, const std::string& network) {
  switch (left.way) {
    case LeaveResult::Way::wentBack: return {marked("Back on {1}."), {left.network}};
    case LeaveResult::Way::disconnected:
      return {marked("Left {1}; this computer was on no network before it."), {network}};
    case LeaveResult::Way::leftAlone:
      return {marked("Stayed on {1}, which was picked while on {2}."), {left.network, network}};
  }
  // Reached only by a value outside the enumerators; the switch has no default.
  return {};
}

LoggerWifi::LoggerWifi(WifiLimits limits) : limits_(std::move(limits)) {}

// The missing device is tested first, so a computer without Wi-Fi hardware is told that, whatever
// the wireless switch says.
void LoggerWifi::checkWifi(NetworkManager& manager, const std::vector<WifiDevice>& devices) {
  if (devices.empty()) throw WifiError(WifiProblem::noWifiDevice, noWifiDeviceText());
  if (!manager.wirelessEnabled()) throw WifiError(WifiProblem::wifiOff, wifiOffText());
}

std::vector<LoggerNetwork> LoggerWifi::loggerNetworks(NetworkManager& manager, bool scan) {
  const std::vector<WifiDevice> devices = manager.wifiDevices();
  checkWifi(manager, devices);
  const Clock::time_point now = limits_.now();
  // Pacing skips only the request, not the listing: with the default of 10 seconds, a call 4
  // seconds after the last request still returns the access points NetworkManager knows now. The
  // time is stored before the requests go out, so one that throws counts towards the pacing too.
  if (scan && (!lastScan_ || secondsSince(*lastScan_, now) >= limits_.scanPacing)) {
    lastScan_ = now;
    for (const WifiDevice& device : devices) manager.requestScan(device.path);
  }
  const std::vector<WifiProfile> profiles = manager.wifiProfiles();
  // Keyed by SSID, so that a network seen through several access points or devices becomes one
  // entry.
  std::map<std::string, LoggerNetwork> bySsid;
  for (const WifiDevice& device : devices) {
    for (const AccessPoint& point : manager.accessPoints(device.path)) {
      if (!isLoggerNetworkName(point.ssid)) continue;
      LoggerNetwork& network = bySsid[point.ssid];
      // An empty device marks an entry that operator[] has just made; without that test a first
      // point of strength 0 would be skipped. After that only a stronger point replaces the entry:
      // 40 then 70 ends at 70, 70 then 40 stays at 70, and a tie keeps the first.
      if (!network.device.empty() && network.signal >= point.strength) continue;
      network = {point.ssid,  point.strength, false, !keyManagementFor(point).empty(),
                 device.path, point.path};
    }
  }
  std::vector<LoggerNetwork> networks;
  for (auto& entry : bySsid) {
    const std::string& ssid = entry.first;
    LoggerNetwork& network = entry.second;
    // Both the SSID and the id must match, so a profile the user made for this network under
    // another name does not count as ours.
    network.profile = std::any_of(profiles.begin(), profiles.end(), [&](const WifiProfile& p) {
      return p.ssid == ssid && p.id == loggerProfileName(ssid);
    });
    networks.push_back(network);
  }
  // The map yields the networks in SSID order, and the stable sort keeps that order between equal
  // signals, so the list does not shuffle from call to call.
  std::stable_sort(
      networks.begin(), networks.end(),
      [](const LoggerNetwork& a, const LoggerNetwork& b) { return a.signal > b.signal; });
  return networks;
}

std::vector<LoggerNetwork> LoggerWifi::networksInRange() {
  NetworkManager manager;
  return loggerNetworks(manager, true);
}

std::string LoggerWifi::profileFor(NetworkManager& manager, const LoggerNetwork& network) {
  // The test is the same one that sets LoggerNetwork::profile; change them together, or a network
  // listed as having a profile could get a second one here.
  for (const WifiProfile& profile : manager.wifiProfiles()) {
    if (profile.ssid == network.ssid && profile.id == loggerProfileName(network.ssid)) {
      return profile.path;
    }
  }
  // LoggerNetwork holds only the access point's path, so the point is looked up again for
  // keyManagementFor.
  AccessPoint point;
  for (const AccessPoint& each : manager.accessPoints(network.device)) {
    if (each.path == network.accessPoint) point = each;
  }
  Log::info(logTag, "making the profile " + loggerProfileName(network.ssid));
  return manager.addProfile(
      {loggerProfileName(network.ssid), network.ssid, keyManagementFor(point), thisUser()});
}

WifiReturn LoggerWifi::join(const std::optional<std::string>& ssid) {
  NetworkManager manager;
  // Without an SSID every listed network qualifies, and as the list is sorted by signal, the
  // find_if below then picks the strongest.
  const auto wanted = [&](const LoggerNetwork& network) { return !ssid || network.ssid == *ssid; };
  std::vector<LoggerNetwork> networks = loggerNetworks(manager, true);
  const Clock::time_point scanned = limits_.now();
  // A scan takes a few seconds to show what it found.
  while (std::none_of(networks.begin(), networks.end(), wanted) &&
         secondsSince(scanned, limits_.now()) < limits_.scanWait) {
    std::this_thread::sleep_for(clockDuration(limits_.poll));
    // Reads the results again without requesting another scan. With the defaults this repeats
    // every 0.1 seconds for about 5 seconds, and ends early once a wanted network appears.
    networks = loggerNetworks(manager, false);
  }
  const auto chosen = std::find_if(networks.begin(), networks.end(), wanted);
  if (chosen == networks.end()) {
    throw WifiError(WifiProblem::noLoggerNetwork,
                    noLoggerNetworkText(ssid ? shownNetworkName(*ssid) : ""));
  }
  const std::string shown = shownNetworkName(chosen->ssid);
  WifiReturn joined;
  joined.device = chosen->device;
  joined.network = chosen->ssid;
  try {
    // Must be read before activate(), after which the device's active connection is no longer the
    // earlier one.
    const WifiProfile previous = manager.activeProfile(manager.activeConnectionOf(chosen->device));
    joined.loggerProfile = profileFor(manager, *chosen);
    // When the device is already on the logger's profile, the previous fields stay empty.
    // Otherwise leave() would take the logger's own network for the one to go back to; as it is,
    // it disconnects.
    if (previous.path != joined.loggerProfile) {
      joined.previousProfile = previous.path;
      joined.previousName = previous.id;
    }
    Log::info(logTag, "joining " + shown +
                          (joined.previousName.empty()
                               ? ""
                               : ", to come back to " + loggedText(joined.previousName)));
    manager.activate(joined.loggerProfile, chosen->device, chosen->accessPoint,
                     {limits_.activation, limits_.poll, limits_.now});
  } catch (const NetworkManagerError& error) {
    if (error.refused()) throw WifiError(WifiProblem::notAllowed, notAllowedText(shown));
    throw WifiError(WifiProblem::joinFailed, joinFailedText(shown, loggedText(error.what())));
  } catch (const ActivationFailed& failed) {
    // Runs before the throw and swallows its own errors, so the caller gets the reason the join
    // failed and not a later one from the clean-up.
    restoreAfterFailure(manager, joined, failed.activeConnection);
    const std::string reason =
        failed.timedOut ? "it timed out"
                        : activationFailureReason(failed.activeReason, failed.deviceReason);
    throw WifiError(WifiProblem::joinFailed, joinFailedText(shown, reason));
  }
  return joined;
}

// A failed join leaves nothing behind: a pending attempt is called off and
// the previous network, when the device lost it, is brought back.
void LoggerWifi::restoreAfterFailure(NetworkManager& manager, const WifiReturn& joined,
                                     const std::string& attempt) {
  try {
    // The attempt is called off only while it is still the device's active connection; one that
    // has since taken its place is left running.
    if (!attempt.empty() && manager.activeConnectionOf(joined.device) == attempt) {
      manager.deactivate(attempt);
    }
    // Asked again after the deactivation above: only a device with nothing active is given its
    // previous network, so a connection that came up by itself is not interrupted.
    if (!joined.previousProfile.empty() && manager.activeConnectionOf(joined.device).empty()) {
      manager.activate(joined.previousProfile, joined.device, "",
                       {limits_.activation, limits_.poll, limits_.now});
    }
  } catch (const std::exception& error) {
    Log::warn(logTag, "after the failed join: " + loggedText(error.what()));
  }
}

// Compares what is active now with the record from join(). Another profile on the device is left
// alone; otherwise the previous profile is activated, or the device is disconnected when there was
// none. The failures caught below all become notBack, with the reason in the text.
LeaveResult LoggerWifi::leave(const WifiReturn& joined) {
  const std::string previous = previousNetworkName(joined);
  try {
    NetworkManager manager;
    const std::string current = manager.activeConnectionOf(joined.device);
    const WifiProfile now = manager.activeProfile(current);
    // With nothing active this is skipped, so a device that merely lost the logger's network is
    // still brought back.
    if (!current.empty() && now.path != joined.loggerProfile) {
      // Back already (NetworkManager's own doing), or the user's choice.
      if (now.path == joined.previousProfile) return {LeaveResult::Way::wentBack, previous};
      return {LeaveResult::Way::leftAlone, loggedText(now.id)};
    }
    // By now the device is on the logger's profile or on nothing, so the deactivation cannot cut
    // off a network the user picked.
    if (joined.previousProfile.empty()) {
      if (!current.empty()) manager.deactivate(current);
      return {LeaveResult::Way::disconnected, ""};
    }
    Log::info(logTag, "going back to " + previous);
    manager.activate(joined.previousProfile, joined.device, "",
                     {limits_.activation, limits_.poll, limits_.now});
    return {LeaveResult::Way::wentBack, previous};
  } catch (const WifiError&) {
    throw WifiError(WifiProblem::notBack, notBackText(previous, "NetworkManager is not running"));
  } catch (const NetworkManagerError& error) {
    const std::string reason =
        error.refused() ? "this user is not allowed to change networks" : loggedText(error.what());
    throw WifiError(WifiProblem::notBack, notBackText(previous, reason));
  } catch (const ActivationFailed& failed) {
    const std::string reason =
        failed.timedOut ? "it timed out"
                        : activationFailureReason(failed.activeReason, failed.deviceReason);
    throw WifiError(WifiProblem::notBack, notBackText(previous, reason));
  }
}

bool LoggerWifi::stillJoined(const WifiReturn& joined) {
  // Created outside the try block, so that its WifiError reaches the caller, while a
  // NetworkManagerError from the queries below means false.
  NetworkManager manager;
  try {
    if (manager.activeProfile(manager.activeConnectionOf(joined.device)).path !=
        joined.loggerProfile) {
      return false;
    }
    const std::vector<AccessPoint> points = manager.accessPoints(joined.device);
    // An active profile alone is not enough: the SSID must also be among the device's current
    // access points. Raw bytes are compared, not the shown text.
    return std::any_of(points.begin(), points.end(),
                       [&](const AccessPoint& point) { return point.ssid == joined.network; });
  } catch (const NetworkManagerError&) {
    return false;  // the device went
  }
}

std::optional<fs::path> wifiReturnFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // An unset variable gives a null pointer, which is passed on as empty text.
  const PrivateFolder folder = privateFolder(runtime ? runtime : "", fs::temp_directory_path());
  if (!folder.path) return std::nullopt;
  const fs::path ours = *folder.path / "vellastra";
  // A result that tests true means the folder could not be had, so there is no place for the file.
  if (makeOwnFolder(ours, FolderAccess::asItIs)) return std::nullopt;
  return ours;
}

std::optional<fs::path> wifiReturnFile() {
  const std::optional<fs::path> folder = wifiReturnFolder();
  if (!folder) return std::nullopt;
  return *folder / "wifi-return";
}

// Writes one key=value line per field; a device "AB" becomes "device=4142". Line breaks and equals
// signs inside a name therefore cannot be taken for the file's own. The keys must stay the same as
// those keptWifiReturn looks up.
void keepWifiReturn(const WifiReturn& joined, const fs::path& file) {
  const std::string text = "device=" + hexText(joined.device) +
                           "\nnetwork=" + hexText(joined.network) +
                           "\nloggerProfile=" + hexText(joined.loggerProfile) +
                           "\npreviousProfile=" + hexText(joined.previousProfile) +
                           "\npreviousName=" + hexText(joined.previousName) + "\n";
  replaceAtomically(file, asBytes(text),
                    {"cannot create the Wi-Fi return file", "cannot write the Wi-Fi return file",
                     "cannot flush the Wi-Fi return file", "cannot place the Wi-Fi return file"});
}

std::optional<WifiReturn> keptWifiReturn(const fs::path& file) {
  const std::optional<std::string> text = readSettingsFile(file);
  if (!text) return std::nullopt;
  std::map<std::string, std::string> fields;
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) {
    const auto equals = line.find('=');
    // Lines without an equals sign are skipped. Unknown keys are stored but not used, and the last
    // of a repeated key wins.
    if (equals == std::string::npos) continue;
    const auto value = fromHexText(std::string_view(line).substr(equals + 1));
    // One unreadable value rejects the whole file, since a partial record could lead back to the
    // wrong network.
    if (!value) return std::nullopt;
    fields[line.substr(0, equals)] = *value;
  }
  // The values follow the order in which WifiReturn declares its members. A missing key gives an
  // empty string through operator[].
  WifiReturn joined{fields["device"], fields["network"], fields["loggerProfile"],
                    fields["previousProfile"], fields["previousName"]};
  // Device and logger profile are required, because leave() works on the one and compares with the
  // other. An empty previous profile is valid: nothing was active before the join.
  if (joined.device.empty() || joined.loggerProfile.empty()) return std::nullopt;
  return joined;
}

void forgetWifiReturn(const fs::path& file) {
  // The error_code overload does not throw for file system errors, and a file that is already gone
  // is no error at all.
  std::error_code ignored;
  fs::remove(file, ignored);
}

void rememberWayBack(const WifiReturn& joined) {
  const auto file = wifiReturnFile();
  if (!file) {
    Log::warn(logTag, "no private folder keeps the way back for kartsync leave");
    return;
  }
  try {
    keepWifiReturn(joined, *file);
  } catch (const std::exception& error) {
    Log::warn(logTag, "the way back is not kept for kartsync leave: " + loggedText(error.what()));
  }
}

void forgetWayBack() {
  // Without a usable folder there is nothing to remove.
  if (const auto file = wifiReturnFile()) forgetWifiReturn(*file);
}

}  // namespace vellastra
