#pragma once

// For the tests of the Wi-Fi steps: NetworkManager as python3-dbusmock's
// template on a system bus of the test's own (a dbus-daemon with a
// system-type configuration, given to the code under test through
// DBUS_SYSTEM_BUS_ADDRESS), and the mock's own methods to set the scene:
// Wi-Fi devices, access points, saved profiles, an active connection, and
// replaced methods for what the template does not do by itself.

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "e2e/child_process_testing.h"

namespace vellastra::testing {

// Whether the mock can run here; the tests fail without it, naming what
// installs it.
inline bool dbusmockAvailable() {
  return ::access("/usr/bin/dbus-daemon", X_OK) == 0 &&
         std::system("/usr/bin/python3 -c 'import dbusmock' >/dev/null 2>&1") == 0;
}

// NMDeviceState values the scenes use.
inline constexpr unsigned deviceActivated = 100;
inline constexpr unsigned deviceDisconnected = 30;
// NM80211ApSecurityFlags: a WPA password (the one value the template
// makes a profile for).
inline constexpr unsigned securedWithPassword = 0x100;

class NetworkManagerMock {
 public:
  // `templates` beside networkmanager: "notification_daemon" starts a second
  // mock on a session bus of its own.
  NetworkManagerMock()
      : folder_(std::filesystem::temp_directory_path() /
                ("vellastra-nm-mock-" + std::to_string(::getpid()) + "-" +
                 std::to_string(counter()++))) {
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    address_ = "unix:path=" + (folder_ / "system_bus_socket").string();
    std::ofstream(folder_ / "system.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>system</type><listen>"
        << address_
        << "</listen><policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
           "</policy></busconfig>\n";
    bus_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/dbus-daemon",
                                 "--config-file=" + (folder_ / "system.conf").string(), "--nofork",
                                 "--nopidfile", "--print-address=1"},
        ChildProcess::Environment{}, std::nullopt, "/dev/null");
    if (!bus_->readLine(std::chrono::seconds(20))) throw std::runtime_error("no system bus");
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
    if (sd_bus_new(&client_) < 0 || sd_bus_set_address(client_, address_.c_str()) < 0 ||
        sd_bus_set_bus_client(client_, 1) < 0 || sd_bus_start(client_) < 0) {
      throw std::runtime_error("cannot reach the test's system bus");
    }
    mock_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/bin/sh", "-c",
                                 "exec /usr/bin/python3 -m dbusmock --system --template "
                                 "networkmanager >/dev/null"},
        environment(), std::nullopt, (folder_ / "mock.log").string());
    waitForName("org.freedesktop.NetworkManager");
  }

  ~NetworkManagerMock() {
    mock_.reset();
    if (client_) sd_bus_flush_close_unref(client_);
    bus_.reset();
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  NetworkManagerMock(const NetworkManagerMock&) = delete;
  NetworkManagerMock& operator=(const NetworkManagerMock&) = delete;

  // For a program under test: the system bus is ours.
  ChildProcess::Environment environment() const { return {{"DBUS_SYSTEM_BUS_ADDRESS", address_}}; }
  const std::string& address() const { return address_; }

  // NetworkManager gone from the bus.
  void stop() { mock_.reset(); }

  std::string addWifiDevice(const std::string& name = "wlan0",
                            unsigned state = deviceDisconnected) {
    return callForString("AddWiFiDevice", "ssi", name.c_str(), name.c_str(),
                         static_cast<int>(state));
  }

  std::string addAccessPoint(const std::string& device, const std::string& name,
                             const std::string& ssid, unsigned strength, unsigned security = 0) {
    sd_bus_message* reply = callMock("AddAccessPoint", [&](sd_bus_message* m) {
      sd_bus_message_append(m, "ssssuuuyu", device.c_str(), name.c_str(), ssid.c_str(),
                            "00:11:22:33:44:55", 2u, 2437u, 54000u,
                            static_cast<std::uint8_t>(strength), security);
    });
    return readString(reply);
  }

  // A saved profile for `ssid`, whose access point must be there already.
  std::string addWifiProfile(const std::string& device, const std::string& name,
                             const std::string& ssid) {
    return callForString("AddWiFiConnection", "ssss", device.c_str(), name.c_str(), ssid.c_str(),
                         "");
  }

  // `profile` active on `device` over `accessPoint`.
  std::string addActiveConnection(const std::string& device, const std::string& profile,
                                  const std::string& accessPoint, const std::string& name) {
    sd_bus_message* reply = callMock("AddActiveConnection", [&](sd_bus_message* m) {
      sd_bus_message_append(m, "assssu", 1, device.c_str(), profile.c_str(), accessPoint.c_str(),
                            name.c_str(), 2u);
    });
    return readString(reply);
  }

  // The home network, active on `device`; returns its profile.
  std::string addHomeNetwork(const std::string& device, const std::string& ssid = "Home Wi-Fi") {
    const std::string point = addAccessPoint(device, "home", ssid, 80, securedWithPassword);
    const std::string profile = addWifiProfile(device, "home", ssid);
    addActiveConnection(device, profile, point, "home");
    return profile;
  }

  void removeAccessPoint(const std::string& device, const std::string& accessPoint) {
    sd_bus_message_unref(callMock("RemoveAccessPoint", [&](sd_bus_message* m) {
      sd_bus_message_append(m, "ss", device.c_str(), accessPoint.c_str());
    }));
  }

  // Replaces (or adds) a method of the object at `path` with Python `code`,
  // run by the mock with `self`, `args` and `objects` (dbusmock's AddMethod).
  void replaceMethod(const std::string& path, const std::string& interface, const std::string& name,
                     const std::string& in, const std::string& out, const std::string& code) {
    sd_bus_message_unref(callMock(
        "AddMethod",
        [&](sd_bus_message* m) {
          sd_bus_message_append(m, "sssss", interface.c_str(), name.c_str(), in.c_str(),
                                out.c_str(), code.c_str());
        },
        path));
  }

  // Activation of any profile but `spared` fails: NetworkManager refuses
  // the call (polkit), or the attempt ends with the device's and the active
  // connection's reasons, or it stays pending for ever.
  enum class Activation { refused, fails, staysPending };
  void failActivation(Activation how, const std::string& spared, unsigned activeReason = 0,
                      unsigned deviceReason = 0) {
    std::string outcome;
    switch (how) {
      case Activation::refused:
        outcome =
            "    raise dbus.exceptions.DBusException('Not authorized to control networking.', "
            "name='org.freedesktop.NetworkManager.PermissionDenied')\n";
        break;
      case Activation::fails:
        outcome =
            "    objects[args[1]].EmitSignal('org.freedesktop.NetworkManager.Device', "
            "'StateChanged', 'uuu', [dbus.UInt32(120), dbus.UInt32(40), dbus.UInt32(" +
            std::to_string(deviceReason) +
            ")])\n"
            "    objects[path].EmitSignal('org.freedesktop.NetworkManager.Connection.Active',"
            " 'StateChanged', 'uu', [dbus.UInt32(4), dbus.UInt32(" +
            std::to_string(activeReason) +
            ")])\n"
            "    self.RemoveObject(path)\n";
        break;
      case Activation::staysPending: outcome = "    self.SetDeviceActive(args[1], path)\n"; break;
    }
    replaceMethod(
        "/org/freedesktop/NetworkManager", "org.freedesktop.NetworkManager", "ActivateConnection",
        "ooo", "o",
        "if args[0] == '" + spared +
            "':\n"
            "    ret = self.activate_connection(self, args[0], args[1], args[2])\n"
            "else:\n"
            "    path = '/org/freedesktop/NetworkManager/ActiveConnection/attempt' + "
            "str(len(objects))\n"
            "    self.AddObject(path, 'org.freedesktop.NetworkManager.Connection.Active', "
            "{'State': dbus.UInt32(1), 'Connection': dbus.ObjectPath(args[0]), "
            "'Id': 'attempt', 'Devices': dbus.Array([args[1]], signature='o')}, [])\n" +
            outcome + "    ret = dbus.ObjectPath(path)\n");
  }

  void setManagerBool(const std::string& name, bool value) {
    sd_bus_message_unref(callMock("SetProperty", [&](sd_bus_message* m) {
      sd_bus_message_append(m, "sssv", "/org/freedesktop/NetworkManager",
                            "org.freedesktop.NetworkManager", name.c_str(), "b",
                            static_cast<int>(value));
    }));
  }

  // A boolean or string of a saved profile's settings, as text ("true",
  // "false", the string); nothing when the profile has no such setting.
  std::optional<std::string> profileSetting(const std::string& profile, const std::string& group,
                                            const std::string& key) {
    sd_bus_error error{};  // SD_BUS_ERROR_NULL, which is C, not C++
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(client_, "org.freedesktop.NetworkManager", profile.c_str(),
                           "org.freedesktop.NetworkManager.Settings.Connection", "GetSettings",
                           &error, &reply, "") < 0) {
      sd_bus_error_free(&error);
      return std::nullopt;
    }
    std::optional<std::string> found;
    sd_bus_message_enter_container(reply, 'a', "{sa{sv}}");
    while (sd_bus_message_enter_container(reply, 'e', "sa{sv}") > 0) {
      const char* name = nullptr;
      sd_bus_message_read(reply, "s", &name);
      sd_bus_message_enter_container(reply, 'a', "{sv}");
      while (sd_bus_message_enter_container(reply, 'e', "sv") > 0) {
        const char* entry = nullptr;
        sd_bus_message_read(reply, "s", &entry);
        char type = 0;
        const char* contents = nullptr;
        sd_bus_message_peek_type(reply, &type, &contents);
        if (group == name && key == entry && contents && std::string(contents) == "b") {
          int value = 0;
          sd_bus_message_read(reply, "v", "b", &value);
          found = value ? "true" : "false";
        } else if (group == name && key == entry && contents && std::string(contents) == "s") {
          const char* value = nullptr;
          sd_bus_message_read(reply, "v", "s", &value);
          found = value;
        } else {
          sd_bus_message_skip(reply, "v");
        }
        sd_bus_message_exit_container(reply);
      }
      sd_bus_message_exit_container(reply);
      sd_bus_message_exit_container(reply);
    }
    sd_bus_message_unref(reply);
    return found;
  }

  // The profile of the device's active connection; empty when none.
  std::string activeProfileOf(const std::string& device) {
    const std::string active =
        objectProperty(device, "org.freedesktop.NetworkManager.Device", "ActiveConnection");
    if (active.empty()) return "";
    return objectProperty(active, "org.freedesktop.NetworkManager.Connection.Active", "Connection");
  }

  // The saved profiles' objects.
  std::vector<std::string> profiles() {
    sd_bus_error error{};  // SD_BUS_ERROR_NULL, which is C, not C++
    sd_bus_message* reply = nullptr;
    std::vector<std::string> paths;
    if (sd_bus_call_method(
            client_, "org.freedesktop.NetworkManager", "/org/freedesktop/NetworkManager/Settings",
            "org.freedesktop.NetworkManager.Settings", "ListConnections", &error, &reply, "") < 0) {
      sd_bus_error_free(&error);
      return paths;
    }
    sd_bus_message_enter_container(reply, 'a', "o");
    const char* path = nullptr;
    while (sd_bus_message_read(reply, "o", &path) > 0) paths.emplace_back(path);
    sd_bus_message_unref(reply);
    return paths;
  }

  // How often the mock's `method` on `path` was called.
  std::size_t calls(const std::string& path, const std::string& method) {
    sd_bus_message* reply = callMock(
        "GetMethodCalls", [&](sd_bus_message* m) { sd_bus_message_append(m, "s", method.c_str()); },
        path);
    std::size_t count = 0;
    sd_bus_message_enter_container(reply, 'a', "(tav)");
    while (sd_bus_message_skip(reply, "(tav)") > 0) ++count;
    sd_bus_message_unref(reply);
    return count;
  }

 private:
  static int& counter() {
    static int made = 0;
    return made;
  }

  void waitForName(const std::string& name) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      sd_bus_error error{};  // SD_BUS_ERROR_NULL, which is C, not C++
      sd_bus_message* reply = nullptr;
      int owned = 0;
      if (sd_bus_call_method(client_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus", "NameHasOwner", &error, &reply, "s",
                             name.c_str()) >= 0) {
        sd_bus_message_read(reply, "b", &owned);
        sd_bus_message_unref(reply);
      }
      sd_bus_error_free(&error);
      if (owned) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error(name + " did not come on the test's bus");
  }

  template <typename Append>
  sd_bus_message* callMock(const char* method, Append append,
                           const std::string& path = "/org/freedesktop") {
    sd_bus_message* request = nullptr;
    sd_bus_message_new_method_call(client_, &request, "org.freedesktop.NetworkManager",
                                   path.c_str(), "org.freedesktop.DBus.Mock", method);
    append(request);
    sd_bus_error error{};  // SD_BUS_ERROR_NULL, which is C, not C++
    sd_bus_message* reply = nullptr;
    const int result = sd_bus_call(client_, request, 0, &error, &reply);
    sd_bus_message_unref(request);
    if (result < 0) {
      const std::string message = std::string(method) + ": " + (error.message ? error.message : "");
      sd_bus_error_free(&error);
      throw std::runtime_error(message);
    }
    return reply;
  }

  template <typename... Arguments>
  std::string callForString(const char* method, const char* signature, Arguments... arguments) {
    sd_bus_message* reply = callMock(
        method, [&](sd_bus_message* m) { sd_bus_message_append(m, signature, arguments...); });
    return readString(reply);
  }

  static std::string readString(sd_bus_message* reply) {
    const char* text = nullptr;
    sd_bus_message_read(reply, "s", &text);
    std::string value = text ? text : "";
    sd_bus_message_unref(reply);
    return value;
  }

  std::string objectProperty(const std::string& path, const char* interface, const char* name) {
    sd_bus_error error{};  // SD_BUS_ERROR_NULL, which is C, not C++
    sd_bus_message* reply = nullptr;
    if (sd_bus_get_property(client_, "org.freedesktop.NetworkManager", path.c_str(), interface,
                            name, &error, &reply, "o") < 0) {
      sd_bus_error_free(&error);
      return "";
    }
    const char* value = nullptr;
    sd_bus_message_read(reply, "o", &value);  // the variant is entered already
    std::string text = value ? value : "/";
    sd_bus_message_unref(reply);
    return text == "/" ? "" : text;
  }

  std::filesystem::path folder_;
  std::string address_;
  std::unique_ptr<ChildProcess> bus_;
  std::unique_ptr<ChildProcess> mock_;
  sd_bus* client_ = nullptr;
};

}  // namespace vellastra::testing
