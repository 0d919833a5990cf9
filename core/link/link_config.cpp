#include "core/link/link_config.h"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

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

struct SignedDigits {
  bool negative = false;
  std::uint64_t magnitude = 0;
};

// An optional sign, then one or more ASCII digits, then nothing.
std::optional<SignedDigits> parseSignedDigits(std::string_view text) {
  SignedDigits result;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    result.negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), result.magnitude);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return result;
}

bool isLeadingSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

locale_t cLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  return locale;
}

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

std::optional<std::uint16_t> parseUInt16(std::string_view text) {
  auto digits = parseSignedDigits(text);
  if (!digits) return std::nullopt;
  if (digits->negative) {
    if (digits->magnitude != 0) return std::nullopt;
    return std::uint16_t{0};
  }
  if (digits->magnitude > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
  return static_cast<std::uint16_t>(digits->magnitude);
}

std::optional<std::int64_t> parseInt64(std::string_view text) {
  auto digits = parseSignedDigits(text);
  if (!digits) return std::nullopt;
  constexpr std::uint64_t maxPositive = std::numeric_limits<std::int64_t>::max();
  if (!digits->negative) {
    if (digits->magnitude > maxPositive) return std::nullopt;
    return static_cast<std::int64_t>(digits->magnitude);
  }
  if (digits->magnitude > maxPositive + 1) return std::nullopt;
  if (digits->magnitude == maxPositive + 1) return std::numeric_limits<std::int64_t>::min();
  return -static_cast<std::int64_t>(digits->magnitude);
}

std::optional<double> parseMilliseconds(std::string_view text) {
  if (text.empty() || isLeadingSpace(text.front())) return std::nullopt;
  const std::string copy(text);  // strtod needs the terminating NUL
  char* end = nullptr;
  const double value = strtod_l(copy.c_str(), &end, cLocale());
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  // "inf", "nan" and values too large for a double are no time limit.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

void LinkConfig::setDevice(std::string_view value) {
  const auto hostStart = value.find_first_not_of(':');
  if (hostStart == std::string_view::npos) return;  // nothing but colons: no host
  value.remove_prefix(hostStart);
  const auto colon = value.find(':');
  const std::string_view host = value.substr(0, colon);
  std::string_view port;
  if (colon != std::string_view::npos) port = value.substr(colon + 1);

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
      config.overridden = true;
    }
  }
  if (auto text = lookup(env, "KARTSYNC_TIMEOUT_MS")) {
    if (auto ms = parseMilliseconds(*text)) {
      config.frameTimeout = *ms / 1000;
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
    if (auto attempts = parseInt64(*text); attempts && *attempts > 0) config.attempts = *attempts;
  }
  return config;
}

}  // namespace vellastra
