/*
 * Talks to NetworkManager on the system bus through sd-bus and turns its replies into plain
 * structs. Requests go through `call`, which blocks for the reply and throws a D-Bus error as
 * NetworkManagerError; the property helpers build on it and the readers copy data out of the
 * message before it is released. The constructor proves that the service is there, so the other
 * methods rely on an open `bus_`. Listings skip objects that vanish between being listed and being
 * read. `activate` subscribes to signals, starts the connection and leaves `waitUntilActive` to
 * combine collected signals with polled state until success, failure or the deadline.
 */
#include "core/wifi/network_manager.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "core/wifi/wifi_error.h"

namespace vellastra {

// One activation's state changes as its signals arrive.
struct NetworkManager::StateEvent {
  // The object that sent the signal. It tells this activation's events from those of other active
  // connections, whose signals arrive through the same match.
  std::string path;
  bool device = false;  // the device's state, else the active connection's
  unsigned state = 0;
  unsigned reason = 0;
};

namespace {

constexpr const char* service = "org.freedesktop.NetworkManager";
constexpr const char* managerPath = "/org/freedesktop/NetworkManager";
constexpr const char* managerInterface = "org.freedesktop.NetworkManager";
constexpr const char* deviceInterface = "org.freedesktop.NetworkManager.Device";
constexpr const char* wirelessInterface = "org.freedesktop.NetworkManager.Device.Wireless";
constexpr const char* accessPointInterface = "org.freedesktop.NetworkManager.AccessPoint";
constexpr const char* settingsPath = "/org/freedesktop/NetworkManager/Settings";
constexpr const char* settingsInterface = "org.freedesktop.NetworkManager.Settings";
constexpr const char* profileInterface = "org.freedesktop.NetworkManager.Settings.Connection";
constexpr const char* activeInterface = "org.freedesktop.NetworkManager.Connection.Active";
constexpr const char* propertiesInterface = "org.freedesktop.DBus.Properties";

// No computer has more devices, access points in range or profiles than
// this; a list past it is cut rather than read without end.
constexpr std::size_t listLimit = 1024;
// An SSID has at most 32 bytes in the 802.11 standard; `readByteArray` cuts anything longer.
constexpr std::size_t ssidLimit = 32;

constexpr std::uint32_t deviceTypeWifi = 2;
// The next two are states of an active connection, while 120 is a state of a device. The two
// series are numbered separately, so a state means nothing without knowing which object sent it.
constexpr unsigned activeActivated = 2;
constexpr unsigned activeDeactivated = 4;
constexpr unsigned deviceFailed = 120;

// NM80211ApFlags and NM80211ApSecurityFlags.
constexpr std::uint32_t apPrivacy = 0x1;
constexpr std::uint32_t keyManagementPsk = 0x100;
constexpr std::uint32_t keyManagementSae = 0x400;

// Gives each message one owner, so an exception thrown halfway through building or reading still
// releases it.
struct MessageUnref {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

// Releasing the slot also removes its signal match, so the callback is no longer called
// afterwards.
struct SlotUnref {
  void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using Slot = std::unique_ptr<sd_bus_slot, SlotUnref>;

// Throws for a failed sd-bus step that has no D-Bus error of its own.
void check(int result, const char* step) {
  // sd-bus returns a negative errno, hence the sign change for strerror. Zero passes: a read at
  // the end of a container gives 0 and leaves its target untouched, which is why the readers start
  // from null or zero.
  if (result < 0) {
    throw NetworkManagerError("org.freedesktop.DBus.Error.Failed",
                              std::string(step) + ": " + std::strerror(-result));
  }
}

// D-Bus has no empty object path, so NetworkManager sends "/" for no object.
bool isObject(const char* path) { return path != nullptr && std::strcmp(path, "/") != 0; }

Message call(sd_bus* bus, const std::string& path, const char* interface, const char* member,
             const std::function<void(sd_bus_message*)>& append = {}) {
  sd_bus_message* raw = nullptr;
  check(sd_bus_message_new_method_call(bus, &raw, service, path.c_str(), interface, member),
        member);
  // Takes ownership before `append` runs, because `append` may throw.
  const Message request(raw);
  if (append) append(raw);
  sd_bus_error error{};  // SD_BUS_ERROR_NULL, which is C, not C++
  sd_bus_message* reply = nullptr;
  // A timeout of 0 means sd-bus's default. Signals that arrive while this blocks are queued and
  // handled by a later sd_bus_process, which `activate` depends on.
  const int result = sd_bus_call(bus, raw, 0, &error, &reply);
  if (result < 0) {
    // Both texts are copied before sd_bus_error_free releases them. A failure without a D-Bus
    // error falls back to the errno text.
    const std::string name = error.name ? error.name : "org.freedesktop.DBus.Error.Failed";
    const std::string message = error.message ? error.message : std::strerror(-result);
    sd_bus_error_free(&error);
    throw NetworkManagerError(name, message);
  }
  return Message(reply);
}

// A property's value, read into place by `read` once its variant is entered.
void readProperty(sd_bus* bus, const std::string& path, const char* interface, const char* name,
                  const char* contents, const std::function<void(sd_bus_message*)>& read) {
  Message reply = call(bus, path, propertiesInterface, "Get", [&](sd_bus_message* m) {
    check(sd_bus_message_append(m, "ss", interface, name), "Get");
  });
  // Fails when the variant holds another type than `contents`, so `read` can count on the type it
  // asked for. The reply lives only until this function returns, so `read` must copy what it wants
  // to keep.
  check(sd_bus_message_enter_container(reply.get(), 'v', contents), name);
  read(reply.get());
}

// Maps "/" to an empty string, so callers test for no object with empty().
std::string readObject(sd_bus_message* m) {
  const char* path = nullptr;
  check(sd_bus_message_read(m, "o", &path), "object");
  return isObject(path) ? path : "";
}

std::string readString(sd_bus_message* m) {
  const char* text = nullptr;
  check(sd_bus_message_read(m, "s", &text), "string");
  return text ? text : "";
}

// Reads by length and not as a C string, since an SSID may hold any bytes, zero included.
std::string readByteArray(sd_bus_message* m, std::size_t limit) {
  const void* data = nullptr;
  std::size_t size = 0;
  check(sd_bus_message_read_array(m, 'y', &data, &size), "bytes");
  return std::string(static_cast<const char*>(data), std::min(size, limit));
}

// Leaves the array without exiting it, as no caller reads anything further from the message. With
// 1500 paths the first 1024 are returned.
std::vector<std::string> readObjects(sd_bus_message* m) {
  std::vector<std::string> paths;
  check(sd_bus_message_enter_container(m, 'a', "o"), "objects");
  const char* path = nullptr;
  while (paths.size() < listLimit && sd_bus_message_read(m, "o", &path) > 0) {
    paths.emplace_back(path);
  }
  return paths;
}

template <typename T>
T trivialProperty(sd_bus* bus, const std::string& path, const char* interface, const char* name,
                  char type) {
  // sd-bus writes through the pointer at the size of the D-Bus type, so T must match `type`: a
  // 32-bit unsigned for 'u', and an int, not a bool, for 'b'.
  T value{};
  const char contents[2] = {type, '\0'};
  readProperty(bus, path, interface, name, contents,
               [&](sd_bus_message* m) { check(sd_bus_message_read_basic(m, type, &value), name); });
  return value;
}

std::string objectProperty(sd_bus* bus, const std::string& path, const char* interface,
                           const char* name) {
  std::string value;
  readProperty(bus, path, interface, name, "o", [&](sd_bus_message* m) { value = readObject(m); });
  return value;
}

std::string stringProperty(sd_bus* bus, const std::string& path, const char* interface,
                           const char* name) {
  std::string value;
  readProperty(bus, path, interface, name, "s", [&](sd_bus_message* m) { value = readString(m); });
  return value;
}

std::vector<std::string> objectsProperty(sd_bus* bus, const std::string& path,
                                         const char* interface, const char* name) {
  std::vector<std::string> value;
  readProperty(bus, path, interface, name, "ao",
               [&](sd_bus_message* m) { value = readObjects(m); });
  return value;
}

// The type inside the variant at the read position; empty for another type.
std::string variantContents(sd_bus_message* m) {
  char type = 0;
  const char* contents = nullptr;
  if (sd_bus_message_peek_type(m, &type, &contents) <= 0 || type != 'v' || !contents) return "";
  return contents;
}

// One access point's properties, from GetAll.
void readAccessPoint(sd_bus_message* m, AccessPoint& point) {
  check(sd_bus_message_enter_container(m, 'a', "{sv}"), "access point");
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const std::string key = readString(m);
    const std::string contents = variantContents(m);
    const auto take = [&](char type, void* into) {
      const char wanted[2] = {type, '\0'};
      check(sd_bus_message_enter_container(m, 'v', wanted), "access point");
      check(sd_bus_message_read_basic(m, type, into), "access point");
      check(sd_bus_message_exit_container(m), "access point");
    };
    // 'y' writes a single byte, so the value goes into a byte first and is then assigned to the
    // struct's field.
    std::uint8_t strength = 0;
    if (key == "Ssid" && contents == "ay") {
      check(sd_bus_message_enter_container(m, 'v', "ay"), "Ssid");
      point.ssid = readByteArray(m, ssidLimit);
      check(sd_bus_message_exit_container(m), "Ssid");
    } else if (key == "Strength" && contents == "y") {
      take('y', &strength);
      point.strength = strength;
    } else if (key == "Flags" && contents == "u") {
      take('u', &point.flags);
    } else if (key == "WpaFlags" && contents == "u") {
      take('u', &point.wpaFlags);
    } else if (key == "RsnFlags" && contents == "u") {
      take('u', &point.rsnFlags);
    } else {
      check(sd_bus_message_skip(m, "v"), "access point");
    }
    check(sd_bus_message_exit_container(m), "access point");
  }
}

// The id, type and SSID of a profile, from GetSettings (a{sa{sv}}).
struct ProfileFields {
  std::string id;
  std::string type;
  std::string ssid;
};

// Walks two nested dictionaries: groups by name, then the keys in each. Fields that do not occur
// stay empty, and an unexpected type is skipped, not treated as an error.
ProfileFields readProfile(sd_bus_message* m) {
  ProfileFields fields;
  check(sd_bus_message_enter_container(m, 'a', "{sa{sv}}"), "settings");
  while (sd_bus_message_enter_container(m, 'e', "sa{sv}") > 0) {
    const std::string group = readString(m);
    check(sd_bus_message_enter_container(m, 'a', "{sv}"), "settings");
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
      const std::string key = readString(m);
      const std::string contents = variantContents(m);
      // The group is compared as well as the key, since another group could use the same key name.
      // Null means that this key is not one of the two text fields.
      std::string* text = group == "connection" && key == "id"     ? &fields.id
                          : group == "connection" && key == "type" ? &fields.type
                                                                   : nullptr;
      if (text && contents == "s") {
        check(sd_bus_message_enter_container(m, 'v', "s"), "settings");
        *text = readString(m);
        check(sd_bus_message_exit_container(m), "settings");
      } else if (group == "802-11-wireless" && key == "ssid" && contents == "ay") {
        check(sd_bus_message_enter_container(m, 'v', "ay"), "settings");
        fields.ssid = readByteArray(m, ssidLimit);
        check(sd_bus_message_exit_container(m), "settings");
      } else {
        check(sd_bus_message_skip(m, "v"), "settings");
      }
      check(sd_bus_message_exit_container(m), "settings");
    }
    // Two levels end here: first the group's dictionary, then the entry that pairs it with its
    // name.
    check(sd_bus_message_exit_container(m), "settings");
    check(sd_bus_message_exit_container(m), "settings");
  }
  return fields;
}

// Builders of one a{sv} entry of a profile's settings.
void openEntry(sd_bus_message* m, const char* key, const char* contents) {
  check(sd_bus_message_open_container(m, 'e', "sv"), key);
  check(sd_bus_message_append(m, "s", key), key);
  check(sd_bus_message_open_container(m, 'v', contents), key);
}

void closeEntry(sd_bus_message* m, const char* key) {
  // The variant closes first, then the entry, in the reverse order of `openEntry`.
  check(sd_bus_message_close_container(m), key);
  check(sd_bus_message_close_container(m), key);
}

void appendString(sd_bus_message* m, const char* key, const std::string& value) {
  openEntry(m, key, "s");
  check(sd_bus_message_append(m, "s", value.c_str()), key);
  closeEntry(m, key);
}

void appendBool(sd_bus_message* m, const char* key, bool value) {
  openEntry(m, key, "b");
  // sd-bus takes a D-Bus boolean as an int through its variable arguments.
  check(sd_bus_message_append(m, "b", static_cast<int>(value)), key);
  closeEntry(m, key);
}

void appendUnsigned(sd_bus_message* m, const char* key, std::uint32_t value) {
  openEntry(m, key, "u");
  check(sd_bus_message_append(m, "u", value), key);
  closeEntry(m, key);
}

void appendBytes(sd_bus_message* m, const char* key, const std::string& value) {
  openEntry(m, key, "ay");
  // Passing the length keeps SSID bytes after a zero, which a C string would lose.
  check(sd_bus_message_append_array(m, 'y', value.data(), value.size()), key);
  closeEntry(m, key);
}

void appendStrings(sd_bus_message* m, const char* key, const std::vector<std::string>& values) {
  openEntry(m, key, "as");
  check(sd_bus_message_open_container(m, 'a', "s"), key);
  for (const std::string& value : values) check(sd_bus_message_append(m, "s", value.c_str()), key);
  check(sd_bus_message_close_container(m), key);
  closeEntry(m, key);
}

// Writes the group's name and opens its dictionary, so `entries` must append only complete key and
// value entries, as the append helpers do.
void appendGroup(sd_bus_message* m, const char* group,
                 const std::function<void(sd_bus_message*)>& entries) {
  check(sd_bus_message_open_container(m, 'e', "sa{sv}"), group);
  check(sd_bus_message_append(m, "s", group), group);
  check(sd_bus_message_open_container(m, 'a', "{sv}"), group);
  entries(m);
  check(sd_bus_message_close_container(m), group);
  check(sd_bus_message_close_container(m), group);
}

// A logger's profile: never joined by itself, and neither the default route
// nor DNS over it, so that another interface (a tethered phone) stays the
// way out; any password is kept by the desktop's secret agent, which asks
// for it.
void appendProfile(sd_bus_message* m, const ProfileRequest& request) {
  check(sd_bus_message_open_container(m, 'a', "{sa{sv}}"), "profile");
  appendGroup(m, "connection", [&](sd_bus_message* g) {
    appendString(g, "id", request.id);
    appendString(g, "type", "802-11-wireless");
    appendBool(g, "autoconnect", false);
    // Limits the profile to one user: an owner "driver" gives "user:driver". Without an owner the
    // key is left out, which NetworkManager takes as open to all users.
    if (!request.owner.empty()) appendStrings(g, "permissions", {"user:" + request.owner});
  });
  appendGroup(m, "802-11-wireless", [&](sd_bus_message* g) {
    appendBytes(g, "ssid", request.ssid);
    appendString(g, "mode", "infrastructure");
  });
  // An open network must have no security group at all, so an empty key management leaves it out.
  if (!request.keyManagement.empty()) {
    appendGroup(m, "802-11-wireless-security", [&](sd_bus_message* g) {
      appendString(g, "key-mgmt", request.keyManagement);
      // Agent-owned: NetworkManager asks the desktop's agent, which keeps it.
      appendUnsigned(g, request.keyManagement == "none" ? "wep-key-flags" : "psk-flags", 1);
    });
  }
  for (const char* family : {"ipv4", "ipv6"}) {
    appendGroup(m, family, [&](sd_bus_message* g) {
      appendString(g, "method", "auto");
      appendBool(g, "never-default", true);
      appendBool(g, "ignore-auto-dns", true);
    });
  }
  check(sd_bus_message_close_container(m), "profile");
}

// Only records the event; `waitUntilActive` decides later what it means. The two signals differ in
// signature: a device sends new state, old state and reason, an active connection only state and
// reason. A device signal (120, 50, 8) is kept as state 120 with reason 8. Returning 0 lets sd-bus
// offer the message to other handlers too.
int onStateChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto& events = *static_cast<std::vector<NetworkManager::StateEvent>*>(userdata);
  NetworkManager::StateEvent event;
  const char* path = sd_bus_message_get_path(m);
  event.path = path ? path : "";
  event.device = sd_bus_message_has_signature(m, "uuu") > 0;
  unsigned old = 0;
  const int read = event.device ? sd_bus_message_read(m, "uuu", &event.state, &old, &event.reason)
                                : sd_bus_message_read(m, "uu", &event.state, &event.reason);
  if (read > 0 && events.size() < listLimit) events.push_back(event);
  return 0;
}

// An object can vanish between being listed and being read, and the error name then depends on
// which lookup fails first. The listings skip such an object; other errors are passed on.
bool isGone(const NetworkManagerError& error) {
  return error.name() == "org.freedesktop.DBus.Error.UnknownObject" ||
         error.name() == "org.freedesktop.DBus.Error.UnknownMethod" ||
         error.name() == "org.freedesktop.DBus.Error.UnknownInterface" ||
         error.name() == "org.freedesktop.DBus.Error.UnknownProperty";
}

}  // namespace

std::string keyManagementFor(const AccessPoint& point) {
  // WPA and RSN flags use the same bits, so they can be merged. Offers of 0x500 hold both PSK and
  // SAE and give "wpa-psk", because PSK is tested first. Without any offers, the privacy bit alone
  // gives "none" (WEP) and no bit gives "", for which `appendProfile` writes no security group.
  const std::uint32_t offers = point.wpaFlags | point.rsnFlags;
  if (offers & keyManagementPsk) return "wpa-psk";
  if (offers & keyManagementSae) return "sae";
  if (offers != 0) return "wpa-psk";
  return (point.flags & apPrivacy) ? "none" : "";
}

// Tells a denial of permission from other errors, whether it came from NetworkManager, the bus or
// an authorization that would need the user.
bool NetworkManagerError::refused() const {
  return name_ == "org.freedesktop.NetworkManager.PermissionDenied" ||
         name_ == "org.freedesktop.DBus.Error.AccessDenied" ||
         name_ == "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired";
}

std::string systemBusAddress() {
  const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  return address ? address : "unix:path=/run/dbus/system_bus_socket";
}

NetworkManager::NetworkManager() {
  if (sd_bus_open_system(&bus_) < 0) {
    bus_ = nullptr;
    throw WifiError(WifiProblem::noNetworkManager, noNetworkManagerText());
  }
  sd_bus_error error{};  // SD_BUS_ERROR_NULL, which is C, not C++
  sd_bus_message* reply = nullptr;
  // Asks the bus daemon and not NetworkManager itself, so the question gets an answer even when
  // the service is not running.
  const int asked =
      sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "NameHasOwner", &error, &reply, "s", service);
  sd_bus_error_free(&error);
  const Message answer(reply);
  int owned = 0;
  // The order matters: after a failed call `reply` is null and must not be read.
  if (asked < 0 || sd_bus_message_read(reply, "b", &owned) < 0 || !owned) {
    // A destructor does not run when its constructor throws, so the connection is closed here by
    // hand.
    sd_bus_flush_close_unref(bus_);
    bus_ = nullptr;
    throw WifiError(WifiProblem::noNetworkManager, noNetworkManagerText());
  }
}

NetworkManager::~NetworkManager() {
  if (bus_) sd_bus_flush_close_unref(bus_);
}

bool NetworkManager::wirelessEnabled() {
  return trivialProperty<int>(bus_, managerPath, managerInterface, "WirelessEnabled", 'b') != 0;
}

std::vector<WifiDevice> NetworkManager::wifiDevices() {
  std::vector<WifiDevice> devices;
  Message reply = call(bus_, managerPath, managerInterface, "GetDevices");
  for (const std::string& path : readObjects(reply.get())) {
    try {
      // Other kinds of device are dropped before their remaining properties are read, which saves
      // two calls for each.
      if (trivialProperty<std::uint32_t>(bus_, path, deviceInterface, "DeviceType", 'u') !=
          deviceTypeWifi) {
        continue;
      }
      devices.push_back({path, stringProperty(bus_, path, deviceInterface, "Interface"),
                         objectProperty(bus_, path, deviceInterface, "ActiveConnection")});
    } catch (const NetworkManagerError& error) {
      if (!isGone(error)) throw;  // a device that went while it was listed
    }
  }
  return devices;
}

void NetworkManager::requestScan(const std::string& device) {
  try {
    call(bus_, device, wirelessInterface, "RequestScan", [](sd_bus_message* m) {
      // The method requires an options dictionary, so an empty one is sent.
      check(sd_bus_message_open_container(m, 'a', "{sv}"), "RequestScan");
      check(sd_bus_message_close_container(m), "RequestScan");
    });
  } catch (const NetworkManagerError& error) {
    // A refusal reaches the caller. Other errors end here, for instance when NetworkManager turns
    // down a scan too soon after the last one; the access points it already knows can still be
    // read.
    if (error.refused()) throw;
  }
}

std::vector<AccessPoint> NetworkManager::accessPoints(const std::string& device) {
  std::vector<AccessPoint> points;
  for (const std::string& path : objectsProperty(bus_, device, wirelessInterface, "AccessPoints")) {
    try {
      // GetAll fetches the properties in one round trip, where separate reads would take one each
      // and could mix values from different moments.
      Message reply = call(bus_, path, propertiesInterface, "GetAll", [](sd_bus_message* m) {
        check(sd_bus_message_append(m, "s", accessPointInterface), "GetAll");
      });
      AccessPoint point;
      point.path = path;
      readAccessPoint(reply.get(), point);
      points.push_back(std::move(point));
    } catch (const NetworkManagerError& error) {
      if (!isGone(error)) throw;  // out of range while it was listed
    }
  }
  return points;
}

std::vector<WifiProfile> NetworkManager::wifiProfiles() {
  std::vector<WifiProfile> profiles;
  Message reply = call(bus_, settingsPath, settingsInterface, "ListConnections");
  for (const std::string& path : readObjects(reply.get())) {
    try {
      Message settings = call(bus_, path, profileInterface, "GetSettings");
      const ProfileFields fields = readProfile(settings.get());
      // Wired, VPN and other profiles are left out here, since ListConnections returns them all.
      if (fields.type == "802-11-wireless") profiles.push_back({path, fields.id, fields.ssid});
    } catch (const NetworkManagerError& error) {
      if (!isGone(error)) throw;
    }
  }
  return profiles;
}

WifiProfile NetworkManager::activeProfile(const std::string& activeConnection) {
  // No active connection and one that has just gone both give an empty profile, so callers need to
  // test only for that. The SSID is left empty in a found profile too.
  if (activeConnection.empty()) return {};
  try {
    return {objectProperty(bus_, activeConnection, activeInterface, "Connection"),
            stringProperty(bus_, activeConnection, activeInterface, "Id"),
            {}};
  } catch (const NetworkManagerError& error) {
    if (isGone(error)) return {};
    throw;
  }
}

std::string NetworkManager::activeConnectionOf(const std::string& device) {
  return objectProperty(bus_, device, deviceInterface, "ActiveConnection");
}

std::string NetworkManager::addProfile(const ProfileRequest& request) {
  // The reply carries the new profile's object path, which `activate` takes as its first argument.
  Message reply = call(bus_, settingsPath, settingsInterface, "AddConnection",
                       [&](sd_bus_message* m) { appendProfile(m, request); });
  return readObject(reply.get());
}

std::string NetworkManager::activate(const std::string& profile, const std::string& device,
                                     const std::string& accessPoint,
                                     const ActivationLimits& limits) {
  // The signals are asked for before the call, so none that comes with its
  // reply is missed.
  std::vector<StateEvent> events;
  sd_bus_slot* activeSlot = nullptr;
  sd_bus_slot* deviceSlot = nullptr;
  // The path is left open because the active connection does not exist yet; `waitUntilActive`
  // compares paths once the reply has named it.
  check(sd_bus_match_signal(bus_, &activeSlot, service, nullptr, activeInterface, "StateChanged",
                            onStateChanged, &events),
        "match");
  // Declared after `events`, so both slots are destroyed before it and no callback can write into
  // a vector that is gone.
  const Slot activeMatch(activeSlot);
  check(sd_bus_match_signal(bus_, &deviceSlot, service, device.c_str(), deviceInterface,
                            "StateChanged", onStateChanged, &events),
        "match");
  const Slot deviceMatch(deviceSlot);
  Message reply =
      call(bus_, managerPath, managerInterface, "ActivateConnection", [&](sd_bus_message* m) {
        // "/" leaves the choice of access point to NetworkManager.
        check(sd_bus_message_append(m, "ooo", profile.c_str(), device.c_str(),
                                    accessPoint.empty() ? "/" : accessPoint.c_str()),
              "ActivateConnection");
      });
  const std::string active = readObject(reply.get());
  return waitUntilActive(active, device, limits, events);
}

std::string NetworkManager::waitUntilActive(const std::string& active, const std::string& device,
                                            const ActivationLimits& limits,
                                            std::vector<StateEvent>& events) {
  // Counted from the reply to ActivateConnection, so the time that call took is not part of the
  // limit.
  const Clock::time_point deadline = limits.now() + clockDuration(limits.within);
  unsigned deviceReason = 0;
  for (;;) {
    // Runs until nothing is queued, so signals that came in during a blocking call are in `events`
    // before they are examined.
    while (sd_bus_process(bus_, nullptr) > 0) {
    }
    std::optional<unsigned> activeReason;
    // The whole list is read before anything is thrown, because the device's reason may stand
    // after the connection's. If there are several, the last one counts.
    for (const StateEvent& event : events) {
      if (event.device && event.state == deviceFailed) deviceReason = event.reason;
      if (!event.device && event.path == active && event.state == activeDeactivated) {
        activeReason = event.reason;
      }
    }
    if (activeReason) throw ActivationFailed(active, *activeReason, deviceReason, false);
    unsigned state = 0;
    try {
      // The state is also polled, so the wait ends even when no signal tells of the change.
      state = trivialProperty<std::uint32_t>(bus_, active, activeInterface, "State", 'u');
    } catch (const NetworkManagerError& error) {
      if (!isGone(error)) throw;
      state = activeDeactivated;  // removed once it failed
    }
    if (state == activeActivated) return active;
    if (state == activeDeactivated) {
      // No signal gave the device's reason, so it is read from the device's property. The
      // connection's own reason is unknown on this path and is passed on as 0.
      if (deviceReason == 0) {
        readProperty(bus_, device, deviceInterface, "StateReason", "(uu)", [&](sd_bus_message* m) {
          unsigned deviceState = 0;
          check(sd_bus_message_read(m, "(uu)", &deviceState, &deviceReason), "StateReason");
        });
      }
      throw ActivationFailed(active, 0, deviceReason, false);
    }
    const double left = secondsUntil(deadline, limits.now());
    // Tested after the state, so an activation that finishes just at the deadline still counts as
    // a success. The final `true` marks this as our own time-out.
    if (left <= 0) throw ActivationFailed(active, 0, 0, true);
    const double wait = std::min(left, limits.poll);
    // Microseconds: with a poll of 0.01 s and 0.5 s left it waits up to 10000, and close to the
    // deadline only for what is left. Incoming bus traffic ends the wait early.
    sd_bus_wait(bus_, static_cast<std::uint64_t>(wait * 1e6));
  }
}

void NetworkManager::deactivate(const std::string& activeConnection) {
  // Returns once NetworkManager has accepted the request; it does not wait for the connection to
  // reach its final state.
  call(bus_, managerPath, managerInterface, "DeactivateConnection", [&](sd_bus_message* m) {
    check(sd_bus_message_append(m, "o", activeConnection.c_str()), "DeactivateConnection");
  });
}

}  // namespace vellastra
