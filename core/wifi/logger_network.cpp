/*
 * Matches an SSID against a small table of logger naming patterns and turns an SSID into text fit
 * for display. A name is accepted when one row's prefix and tail rule both hold; the profile name
 * is built on the display text, so it carries the same escaping and bound.
 */
#include "core/wifi/logger_network.h"

#include <algorithm>
#include <array>

#include "core/base/ascii_case.h"
#include "core/base/bytes.h"
#include "core/base/text.h"

namespace vellastra {
namespace {

// 802.11 allows no longer network name.
constexpr std::size_t ssidLimit = 32;

struct LoggerNaming {
  std::string_view prefix;
  bool space;  // a space may stand between the prefix and the number
  bool letters;
};

constexpr std::array<LoggerNaming, 2> loggerNamings = {{
    {"AiM-MYC5-", false, true},    // MyChron 5: its serial number
    {"MyChron5 ID", true, false},  // MyChron 5S: a number
}};

// Plain ranges give the same answer in any locale and accept negative char values, which
// std::isdigit does not.
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool followsNaming(std::string_view ssid, const LoggerNaming& naming) {
  // "AiM-MYC5-" is 9 bytes, so its tail may have 1 to 23.
  if (ssid.size() <= naming.prefix.size() || ssid.size() > ssidLimit) return false;
  if (lowerAscii(ssid.substr(0, naming.prefix.size())) != lowerAscii(naming.prefix)) return false;
  std::string_view rest = ssid.substr(naming.prefix.size());
  // Only one space is dropped; a second one fails the digit test below.
  if (naming.space && rest.starts_with(' ')) rest.remove_prefix(1);
  return !rest.empty() && std::all_of(rest.begin(), rest.end(), [&](char c) {
    return isAsciiDigit(c) || (naming.letters && isAsciiLetter(c));
  });
}

}  // namespace

bool isLoggerNetworkName(std::string_view ssid) {
  return std::any_of(loggerNamings.begin(), loggerNamings.end(),
                     [&](const LoggerNaming& naming) { return followsNaming(ssid, naming); });
}

std::string shownNetworkName(std::string_view ssid) {
  // The cut counts raw bytes before decoding, so escapes can make the result longer than 32.
  return escapeControls(decodeUtf8Lossy(asBytes(ssid.substr(0, ssidLimit))));
}

std::string loggerProfileName(std::string_view ssid) { return "MyChron " + shownNetworkName(ssid); }

}  // namespace vellastra
