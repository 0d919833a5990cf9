#pragma once

#include <string>
#include <string_view>

namespace vellastra {

// Whether a Wi-Fi network's name (its SSID, raw bytes from the air) is one a
// MyChron gives its own network: "AiM-MYC5-" and the logger's serial number
// on a MyChron 5 ("AiM-MYC5-4711"), "MyChron5 ID" and a number on a 5S
// ("MyChron5 ID 12"). The prefixes are matched in any ASCII case; what
// follows must be the serial, letters and digits only, or the number, so a
// bare prefix, or one followed by other text, is no logger's.
bool isLoggerNetworkName(std::string_view ssid);

// An SSID as it may be shown or logged: its bytes read as UTF-8 (an
// ill-formed sequence becomes U+FFFD) with control characters escaped, never
// more than the 32 bytes a network name can have.
std::string shownNetworkName(std::string_view ssid);

// The name of the NetworkManager profile made for a logger's network:
// "MyChron AiM-MYC5-4711".
std::string loggerProfileName(std::string_view ssid);

}  // namespace vellastra
