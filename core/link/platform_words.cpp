/*
 * Keeps the user-facing wording that differs between macOS and Linux in two constant tables and
 * hands out the one for the platform being built for. Both tables are compiled on both platforms,
 * so a field that changes in one has to be kept valid in the other as well. The caller gets a
 * reference to a table that lives as long as the program, and the preprocessor makes the choice,
 * so nothing is decided at run time.
 */
#include "core/link/platform_words.h"

namespace vellastra {

// Several entries are fragments that end or start mid-sentence, so their spaces and punctuation
// count. With a program X, the networkAccess pieces read "System Settings >", then "Privacy &
// Security > Local Network, and turn on X." In manualAddressAdvice, adjacent literals join into
// one string and the commas separate the three entries; a lost comma would merge two of them.
constinit const PlatformWords macWords = {
    .thisComputer = "this computer",
    .thisComputerStart = "This Mac",
    .terminal = "Terminal",
    .appKind = "menu-bar app",
    .networkGuard = "macOS",
    .networkAccessFirstLineEnd = "System Settings >",
    .networkAccessBeforeProgram = "Privacy & Security > Local Network, and turn on ",
    .networkAccessAfterProgram = ".",
    .manualAddressAdvice =
        {
            "If it is joined and still no 10.0.0.x address appears, set one by hand: System "
            "Settings > Wi-Fi > Details... >",
            "TCP/IP > Configure IPv4: Manually, IP address 10.0.0.2, subnet mask 255.255.0.0, "
            "router 10.0.0.1. Set it back to",
            "Using DHCP afterwards. If the logger's Menu > Wi-Fi page shows an address other "
            "than 10.0.0.1, add --device <that address>.",
        },
    .stoppedByDefault = "Stopped from the Vellastra menu.",
    .localNetworkAppByDefault = "Terminal (or whichever app you ran this from)",
    .iconPlace = "It lives in the menu bar (the bolt at the top right of the screen).",
    .localNetworkWelcome =
        "The first time, macOS asks whether Vellastra may find devices on your local network. "
        "Choose Allow: that is how it reaches the MyChron. It only ever reads from the logger.",
    .installFromWelcome =
        "First, quit it (from the bolt menu), drag Vellastra into your "
        "Applications folder and open it from there.",
    .installSteps =
        "Quit it, drag Vellastra into your Applications folder in Finder, and open it from there.",
    .loginItemsSettings = "System Settings > General > Login Items",
};

// These fragments must fit the same places as the macOS ones: "in its", then "settings, allow X to
// reach the MyChron." Here the text after the program carries the end of the sentence, where macOS
// needs just a full stop.
constinit const PlatformWords linuxWords = {
    .thisComputer = "this computer",
    .thisComputerStart = "This computer",
    .terminal = "a terminal",
    .appKind = "tray app",
    .networkGuard = "a firewall",
    .networkAccessFirstLineEnd = "in its",
    .networkAccessBeforeProgram = "settings, allow ",
    .networkAccessAfterProgram = " to reach the MyChron.",
    .manualAddressAdvice =
        {
            "If it is joined and still no 10.0.0.x address appears, set one by hand in the "
            "settings of that Wi-Fi connection >",
            "IPv4: Manual, address 10.0.0.2, netmask 255.255.0.0, gateway 10.0.0.1. Set it back "
            "to Automatic (DHCP)",
            "afterwards. If the logger's Menu > Wi-Fi page shows an address other than 10.0.0.1, "
            "add --device <that address>.",
        },
    .stoppedByDefault = "Stopped.",
    .localNetworkAppByDefault = "the terminal (or whichever app you ran this from)",
    .iconPlace = "It lives in the tray (the bolt among the status icons of your desktop's panel).",
    .localNetworkWelcome =
        "It reaches the MyChron over your local network and only ever reads from the logger.",
    .installFromWelcome =
        "First, quit it (from the bolt menu), install Vellastra from its .deb "
        "package and open it from your applications menu.",
    .installSteps =
        "Quit it, install Vellastra from its .deb package, and open it from your "
        "applications menu.",
    .loginItemsSettings = "your desktop's startup-applications settings",
};

const PlatformWords& platformWords() {
#ifdef __APPLE__
  return macWords;
#else
  // Every target that is not Apple's gets these words, the .deb advice included.
  return linuxWords;
#endif
}

}  // namespace vellastra
