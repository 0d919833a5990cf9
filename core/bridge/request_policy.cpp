/*
 * Decides from text alone, with no state kept, whether a Host or an Origin is accepted, which
 * ticket a query carries and what an escaped name decodes to; bad input gives false or nothing.
 */
#include "core/bridge/request_policy.h"

#include <algorithm>

#include "core/base/ascii_case.h"
#include "core/base/bytes.h"
#include "core/base/text.h"
#include "core/link/link_config.h"

namespace vellastra {
namespace {

bool isDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isTicketCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '~' || c == '-';
}

}  // namespace

std::optional<std::string> ticketIn(std::string_view query) {
  constexpr std::string_view key = "ticket=";
  while (!query.empty()) {
    const std::size_t end = query.find('&');
    const std::string_view parameter = query.substr(0, end);
    if (parameter.starts_with(key)) {
      const std::string_view value = parameter.substr(key.size());
      // The first ticket decides: "ticket=b@d&ticket=good" gives nothing, and the second one is
      // not looked at.
      if (value.empty() || value.size() > longestTicket ||
          !std::all_of(value.begin(), value.end(), isTicketCharacter)) {
        return std::nullopt;
      }
      return std::string(value);
    }
    // The loop must end here: npos + 1 wraps to 0, so the step below would remove nothing and
    // repeat for ever.
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return std::nullopt;
}

bool isAcceptedHost(std::string_view host, std::uint16_t port) {
  const std::string lowered = lowerAscii(host);
  const std::string suffix = ":" + std::to_string(port);
  return lowered == "127.0.0.1" + suffix || lowered == "localhost" + suffix;
}

bool isAllowedOrigin(std::string_view origin) {
  if (origin == "https://" + siteHost || origin == "https://www." + siteHost) return true;
  constexpr std::string_view localhost = "http://localhost";
  if (!origin.starts_with(localhost)) return false;
  std::string_view rest = origin.substr(localhost.size());
  if (rest.empty()) return true;
  if (rest.front() != ':') return false;
  rest.remove_prefix(1);
  // The test for an empty text is needed because isDigits is true for one. The value itself has no
  // limit, so 99999 passes.
  return !rest.empty() && rest.size() <= 5 && isDigits(rest);
}

std::optional<std::string> percentDecode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded += text[i];
      continue;
    }
    // Two characters must follow the "%": for "%4" the test is 2 >= 2 and fails the text, for
    // "%5F" it is 2 >= 3 and decoding goes on.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexValue(text[i + 1]);
    const int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // For "5F" this is 5 * 16 + 15 = 95, the underscore.
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  // Checked on the whole result, since one character may span several escapes, as in "%c3%ab".
  if (!isValidUtf8(asBytes(decoded))) return std::nullopt;
  return decoded;
}

}  // namespace vellastra
