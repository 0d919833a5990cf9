#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vellastra {

// "127.0.0.1:PORT" or "localhost:PORT" for this bridge's port, letter case ignored.
bool isAcceptedHost(std::string_view host, std::uint16_t port);

// The website's own origins, over https with and without "www.", and local
// development pages on http://localhost with an optional port of up to five
// digits. Compared exactly, letter case included.
bool isAllowedOrigin(std::string_view origin);

inline constexpr std::size_t longestTicket = 32;

// The page's ticket in a request's query ("ticket=T", the first such
// parameter): 1 to 32 letters, digits, ".", "_", "~" or "-", taken as they
// stand. Nothing for any other value, which is ignored rather than refused.
std::optional<std::string> ticketIn(std::string_view query);

// "%XX" escapes turned into bytes. Nothing when an escape is malformed or the
// result is not valid UTF-8.
std::optional<std::string> percentDecode(std::string_view text);

}  // namespace vellastra
