/*
 * Builds the logger's connection settings from the defaults and the KARTSYNC_* variables.
 * fromEnvironment starts with a default LinkConfig and applies one variable after another, so
 * later steps work on what earlier ones left. A value that cannot be used leaves its field alone
 * and yields a sentence naming the value that stays in force, collected for the caller. A device
 * address is checked by readDeviceAddress and then stored by setDevice, and both must split the
 * text alike. The device has to be applied before the keepalive port, because setDevice recomputes
 * the override flag that useKeepalivePort sets.
 */
#include "core/link/link_config.h"

#include <arpa/inet.h>

#include <algorithm>

#include "core/base/numbers.h"
#include "core/base/platform_words.h"
#include "core/base/process_environment.h"
#include "core/base/text.h"
#include "core/base/translation.h"

namespace vellastra {

namespace Wording {
std::string diagnose = marked("run `kartsync diagnose`");
std::string localNetworkApp = std::string(platformWords().localNetworkAppByDefault);
std::string runner = "kartsync";
std::string stopped = std::string(platformWords().stoppedByDefault);
}  // namespace Wording

namespace {

// Passed through tr() at each use, so the translation is looked up when a sentence is built, not
// during static initialization.
const char* const notAPort = marked("not a port number from 1 to 65535");

std::optional<std::string> lookup(const std::map<std::string, std::string>& env,
                                  const std::string& name) {
  auto found = env.find(name);
  if (found == env.end()) return std::nullopt;
  return found->second;
}

// inet_pton takes four-part dotted decimal only and looks no names up, so host names and short
// forms such as "127.1" are refused.
bool isIPv4Address(const std::string& host) {
  in_addr address{};
  return ::inet_pton(AF_INET, host.c_str(), &address) == 1;
}

// The millisecond variable `name` in seconds; nothing when it is unset or
// empty, or when it does not parse, which `ignored` is told of with the value
// in `seconds` that stays.
std::optional<double> readSeconds(const std::map<std::string, std::string>& env,
                                  const std::string& name, double seconds,
                                  std::vector<std::string>& ignored) {
  const auto text = lookup(env, name);
  if (!text || text->empty()) return std::nullopt;
  // "250" gives 0.25. Sign and size are not checked here: "-500" is taken as -0.5.
  if (const auto ms = parseDouble(*text)) return *ms / 1000;
  ignored.push_back(ignoredSettingText(name, *text, tr("not a number of milliseconds"),
                                       formatFixed(seconds * 1000, 0)));
  return std::nullopt;
}

}  // namespace

std::optional<DeviceAddress> readDeviceAddress(std::string_view value) {
  const auto hostStart = value.find_first_not_of(':');
  if (hostStart == std::string_view::npos) return std::nullopt;
  value.remove_prefix(hostStart);
  const auto colon = value.find(':');
  DeviceAddress address{std::string(value.substr(0, colon)), std::nullopt, false};
  if (address.host == "localhost") {
    address.host = "127.0.0.1";
  } else if (!isIPv4Address(address.host)) {
    return std::nullopt;
  }
  if (colon != std::string_view::npos && colon + 1 < value.size()) {
    if (const auto port = parsePort(value.substr(colon + 1))) {
      address.port = *port;
    } else {
      address.portRefused = true;
    }
  }
  return address;
}

std::string ignoredSettingText(std::string_view setting, std::string_view value,
                               std::string_view reason, std::string_view used) {
  return fillIn(tr("ignoring {1}={2} ({3}); using {4}."),
                {setting, loggedText(value), reason, used});
}

void LinkConfig::setDevice(std::string_view value) {
  const auto hostStart = value.find_first_not_of(':');
  if (hostStart == std::string_view::npos) return;  // nothing but colons: no host
  value.remove_prefix(hostStart);
  const auto colon = value.find(':');
  const std::string_view host = value.substr(0, colon);
  std::string_view port;
  if (colon != std::string_view::npos) port = value.substr(colon + 1);

  // The host is stored without a check; useDevice is the entry that validates it first.
  deviceHost = host == "localhost" ? std::string("127.0.0.1") : std::string(host);
  if (!port.empty()) {
    // Text that does not parse leaves the port silently as it was, and 0 is taken here, unlike
    // with parsePort.
    if (auto parsed = parseUInt16(port)) tcpPort = *parsed;
  }
  // A keepalive port set beforehand stays an override.
  overridden = deviceHost != factoryDeviceHost || tcpPort != factoryTcpPort ||
               keepalivePort != factoryKeepalivePort;
}

void LinkConfig::setFrameTimeout(double seconds) {
  frameTimeout = seconds;
  // With the default connect limit of 5 s, 2 s lowers it to 2 and 30 s leaves it at 5. The minimum
  // is taken against the current limit, so a longer timeout set later does not bring 5 back.
  connectTimeout = std::min(seconds, connectTimeout);
}

std::optional<std::string> LinkConfig::useDevice(std::string_view setting, std::string_view value) {
  const auto address = readDeviceAddress(value);
  if (!address) {
    return ignoredSettingText(setting, value, tr("not an IPv4 address or host:port"),
                              deviceHost + ":" + std::to_string(tcpPort));
  }
  setDevice(address->port ? address->host + ":" + std::to_string(*address->port) : address->host);
  if (!address->portRefused) return std::nullopt;
  return ignoredSettingText(setting, value, fillIn(tr("its port is {1}"), {tr(notAPort)}),
                            deviceHost + ":" + std::to_string(tcpPort));
}

std::optional<std::string> LinkConfig::useKeepalivePort(std::string_view setting,
                                                        std::string_view value) {
  const auto port = parsePort(value);
  if (!port) {
    return ignoredSettingText(setting, value, tr(notAPort), std::to_string(keepalivePort));
  }
  keepalivePort = *port;
  // Set even when the port equals the factory one: naming it counts as an override. A later
  // setDevice compares values again and would drop that.
  overridden = true;
  return std::nullopt;
}

LinkConfig LinkConfig::fromEnvironment(std::vector<std::string>* ignored) {
  return fromEnvironment(processEnvironment(), ignored);
}

LinkConfig LinkConfig::fromEnvironment(const std::map<std::string, std::string>& env,
                                       std::vector<std::string>* ignored) {
  std::vector<std::string> sentences;
  const auto note = [&sentences](std::optional<std::string> sentence) {
    if (sentence) sentences.push_back(std::move(*sentence));
  };
  LinkConfig config;
  if (auto device = lookup(env, "KARTSYNC_DEVICE"); device && !device->empty()) {
    note(config.useDevice("KARTSYNC_DEVICE", *device));
  }
  if (auto text = lookup(env, "KARTSYNC_KEEPALIVE_PORT"); text && !text->empty()) {
    note(config.useKeepalivePort("KARTSYNC_KEEPALIVE_PORT", *text));
  }
  // The current limit goes in as the value to report, so "15s" is answered with "using 15000".
  if (auto s = readSeconds(env, "KARTSYNC_TIMEOUT_MS", config.frameTimeout, sentences)) {
    config.setFrameTimeout(*s);
  }
  if (auto s = readSeconds(env, "KARTSYNC_RETRY_DELAY_MS", config.retryDelay, sentences)) {
    config.retryDelay = *s;
  }
  if (auto s = readSeconds(env, "KARTSYNC_KEEPALIVE_STALL_MS", config.keepaliveStall, sentences)) {
    config.keepaliveStall = *s;
  }
  if (auto text = lookup(env, "KARTSYNC_ATTEMPTS"); text && !text->empty()) {
    if (auto attempts = parseInt64(*text); attempts && *attempts > 0) {
      config.attempts = *attempts;
    } else {
      sentences.push_back(ignoredSettingText("KARTSYNC_ATTEMPTS", *text,
                                             tr("not a whole number greater than 0"),
                                             std::to_string(config.attempts)));
    }
  }
  // Appended in the order the variables were read; sentences already in the caller's list stay.
  if (ignored) ignored->insert(ignored->end(), sentences.begin(), sentences.end());
  return config;
}

}  // namespace vellastra
