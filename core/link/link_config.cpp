/*
 * Builds the link settings from defaults, environment variables and a "host:port" text.
 * fromEnvironment copies the process environment into a map and hands it to the overload that
 * reads the variables one by one; a value that does not parse leaves its default in place. The
 * device is applied first because setDevice recomputes overridden, which the keepalive port then
 * sets for good.
 */
#include "core/link/link_config.h"

#include <algorithm>

#include "core/base/numbers.h"
#include "core/base/platform_words.h"

extern char** environ;

namespace vellastra {

namespace Wording {
std::string diagnose = "run `kartsync diagnose`";
std::string localNetworkApp = std::string(platformWords().localNetworkAppByDefault);
std::string runner = "kartsync";
std::string stopped = std::string(platformWords().stoppedByDefault);
}  // namespace Wording

namespace {

// Keeps an unset variable (nullopt) apart from one set to an empty text.
std::optional<std::string> lookup(const std::map<std::string, std::string>& env,
                                  const std::string& name) {
  auto found = env.find(name);
  if (found == env.end()) return std::nullopt;
  return found->second;
}

std::map<std::string, std::string> processEnvironment() {
  std::map<std::string, std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    auto equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    // Like getenv, the first definition of a name wins.
    env.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
  }
  return env;
}

}  // namespace

void LinkConfig::setDevice(std::string_view value) {
  const auto hostStart = value.find_first_not_of(':');
  if (hostStart == std::string_view::npos) return;  // nothing but colons: no host
  value.remove_prefix(hostStart);
  const auto colon = value.find(':');
  const std::string_view host = value.substr(0, colon);
  std::string_view port;
  if (colon != std::string_view::npos) port = value.substr(colon + 1);

  // The comparison is case-sensitive: "LOCALHOST" is kept as written.
  deviceHost = host == "localhost" ? std::string("127.0.0.1") : std::string(host);
  if (!port.empty()) {
    if (auto parsed = parseUInt16(port)) tcpPort = *parsed;
  }
  // A keepalive port set beforehand stays an override.
  overridden = deviceHost != factoryDeviceHost || tcpPort != factoryTcpPort ||
               keepalivePort != LinkConfig().keepalivePort;
}

LinkConfig LinkConfig::fromEnvironment() { return fromEnvironment(processEnvironment()); }

LinkConfig LinkConfig::fromEnvironment(const std::map<std::string, std::string>& env) {
  LinkConfig config;
  if (auto device = lookup(env, "KARTSYNC_DEVICE"); device && !device->empty()) {
    config.setDevice(*device);
  }
  if (auto text = lookup(env, "KARTSYNC_KEEPALIVE_PORT")) {
    if (auto port = parseUInt16(*text)) {
      config.keepalivePort = *port;
      // Set even when the port equals the default, so naming it at all counts as an override.
      config.overridden = true;
    }
  }
  if (auto text = lookup(env, "KARTSYNC_TIMEOUT_MS")) {
    if (auto ms = parseMilliseconds(*text)) {
      config.frameTimeout = *ms / 1000;
      // The variable can shorten the connect timeout but not lengthen it: 2000 gives 2 s for both,
      // 30000 gives 30 s per frame and leaves connecting at 5 s.
      config.connectTimeout = std::min(*ms / 1000, config.connectTimeout);
    }
  }
  if (auto text = lookup(env, "KARTSYNC_RETRY_DELAY_MS")) {
    if (auto ms = parseMilliseconds(*text)) config.retryDelay = *ms / 1000;
  }
  if (auto text = lookup(env, "KARTSYNC_KEEPALIVE_STALL_MS")) {
    if (auto ms = parseMilliseconds(*text)) config.keepaliveStall = *ms / 1000;
  }
  if (auto text = lookup(env, "KARTSYNC_ATTEMPTS")) {
    // Zero and negative counts are ignored, so at least one attempt remains.
    if (auto attempts = parseInt64(*text); attempts && *attempts > 0) config.attempts = *attempts;
  }
  return config;
}

}  // namespace vellastra
