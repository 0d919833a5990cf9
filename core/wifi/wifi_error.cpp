/*
 * Turns Wi-Fi failures into text: a short fixed name for each problem, and sentences that tell the
 * user what to do next. Two constant tables map NetworkManager's numeric reasons to phrases.
 * activationFailureReason picks one phrase, and the caller hands it to joinFailedText, which sets
 * it inside a sentence. The phrases therefore carry no full stop of their own, and their wording
 * matters, because joinFailedText searches it to choose its advice.
 */
#include "core/wifi/wifi_error.h"

#include <array>
#include <utility>

namespace vellastra {
namespace {

// How the two logger models name their networks, as the Wi-Fi menu shows them.
constexpr const char* networkNames =
    "AiM-MYC5- and its serial number on a MyChron 5; MyChron5 ID and a number on a 5S";

// NMDeviceStateReason values that say more than the active connection's reason.
constexpr std::array<std::pair<unsigned, const char*>, 9> deviceReasons = {{
    {4, "NetworkManager could not set the connection up"},
    {5, "the logger gave no address (DHCP)"},
    {7, "no password was given"},
    {8, "the password was wrong"},
    {9, "the Wi-Fi settings were refused"},
    {10, "the Wi-Fi connection failed"},
    {11, "it timed out"},
    {17, "the logger gave no address (DHCP)"},
    {53, "the network was not found"},
}};

// NMActiveConnectionStateReason values.
constexpr std::array<std::pair<unsigned, const char*>, 9> activeReasons = {{
    {2, "it was disconnected by the user"},
    {3, "the Wi-Fi device disconnected"},
    {5, "the logger gave no usable address"},
    {6, "it timed out"},
    {9, "no password was given"},
    {10, "the login failed"},
    {11, "the profile was removed"},
    {13, "the Wi-Fi device failed"},
    {14, "the Wi-Fi device was removed"},
}};

// Scans the table from the start and gives null for a code it does not list. Neither table lists
// 0, so an unknown reason also ends in null, which lets activationFailureReason move on to its
// next source.
template <std::size_t N>
const char* lookUp(const std::array<std::pair<unsigned, const char*>, N>& table, unsigned code) {
  for (const auto& [each, words] : table) {
    if (each == code) return words;
  }
  return nullptr;
}

}  // namespace

const char* wifiProblemName(WifiProblem problem) {
  // Without a default case, a compiler that checks enum switches can point out a new problem that
  // has no name here. The return after the switch serves only values outside the enumerators.
  switch (problem) {
    case WifiProblem::noNetworkManager: return "noNetworkManager";
    case WifiProblem::noWifiDevice: return "noWifiDevice";
    case WifiProblem::wifiOff: return "wifiOff";
    case WifiProblem::noLoggerNetwork: return "noLoggerNetwork";
    case WifiProblem::joinFailed: return "joinFailed";
    case WifiProblem::notAllowed: return "notAllowed";
    case WifiProblem::networkGone: return "networkGone";
    case WifiProblem::notBack: return "notBack";
  }
  return "wifi";
}

std::string noNetworkManagerText() {
  return "NetworkManager is not running on this computer (or not on the system bus), so Vellastra "
         "cannot join the MyChron's Wi-Fi by itself. Join the logger's network by hand in the "
         "Wi-Fi menu (" +
         std::string(networkNames) + "), then try again.";
}

std::string noWifiDeviceText() {
  return "This computer has no Wi-Fi device that NetworkManager manages. Plug in or switch on a "
         "Wi-Fi adapter, then try again.";
}

std::string wifiOffText() {
  return "Wi-Fi is switched off on this computer. Switch it on in the network menu (or with "
         "nmcli radio wifi on), then try again.";
}

std::string noLoggerNetworkText(const std::string& asked) {
  const std::string which = asked.empty() ? "No MyChron's Wi-Fi" : "The network " + asked;
  const std::string verb = asked.empty() ? " is in range." : " is not in range.";
  return which + verb +
         " Switch the logger's Wi-Fi on (Menu > Wi-Fi: AUTO or ON), bring this computer close to "
         "it, and try again; its network is " +
         networkNames + ".";
}

std::string joinFailedText(const std::string& network, const std::string& reason) {
  std::string text = "Could not join " + network + ": " + reason + ".";
  // Of the table phrases, device reasons 7 and 8 and active reason 9 contain "password" and get
  // this advice. Active reason 10, "the login failed", does not, so it gets the advice about range
  // below.
  if (reason.find("password") != std::string::npos) {
    return text +
           " Join it once in the Wi-Fi menu, where the desktop asks for the password, "
           "then try again.";
  }
  return text +
         " Check the logger is on with Menu > Wi-Fi set to AUTO or ON, bring this "
         "computer closer, and try again.";
}

std::string notAllowedText(const std::string& network) {
  return "This user is not allowed to join " + network +
         ": the system's policy (polkit) refused it. Join it by hand in the Wi-Fi menu, or ask "
         "the computer's administrator to allow it.";
}

Sentence networkGoneText(const std::string& network) {
  // The network stays a separate argument for {1} instead of being joined into the text as in the
  // other sentences.
  return {marked("The MyChron's Wi-Fi ({1}) went away while this computer was joined to it. Check "
                 "the logger is still on, then try again."),
          {network}};
}

std::string notBackText(const std::string& previous, const std::string& reason) {
  return "Could not go back to " + previous + ": " + reason + ". Pick " + previous +
         " in the Wi-Fi menu.";
}

std::string activationFailureReason(unsigned activeReason, unsigned deviceReason) {
  // The device's reason wins when its table lists it: active 10 with device 8 gives "the password
  // was wrong", while active 10 with device 0 gives "the login failed".
  if (const char* words = lookUp(deviceReasons, deviceReason)) return words;
  if (const char* words = lookUp(activeReasons, activeReason)) return words;
  // Also reached for nonzero codes that neither table lists, so both numbers are kept, active
  // first: 1 and 60 end as "(1/60)".
  return "NetworkManager gave no reason (" + std::to_string(activeReason) + "/" +
         std::to_string(deviceReason) + ")";
}

}  // namespace vellastra
