/*
 * Holds the Linux wording for the places where the program's texts depend on the platform, and
 * hands it out through one function. Callers get a reference to a single constant table, which
 * lives as long as the program.
 */
#include "core/base/platform_words.h"

#include "core/base/translation.h"

namespace vellastra {

// constinit has the table filled at compile time, so code that runs during static initialisation
// can already use it. Designated initialisers must keep the order in which PlatformWords declares
// its fields. The networkAccess pieces are parts of a sentence, and the spaces at their ends
// separate them from the program's name.
constinit const PlatformWords linuxWords = {
    .thisComputer = marked("this computer"),
    .thisComputerStart = marked("This computer"),
    .terminal = marked("a terminal"),
    .appKind = "tray app",
    .networkGuard = marked("a firewall"),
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
    .stoppedByDefault = marked("Stopped."),
    .localNetworkAppByDefault = "the terminal (or whichever app you ran this from)",
    .iconPlace =
        marked("It lives in the tray (the bolt among the status icons of your desktop's panel)."),
    .localNetworkWelcome = marked(
        "It reaches the MyChron over your local network and only ever reads from the logger."),
    .installFromWelcome =
        marked("First, quit it (from the bolt menu), install Vellastra from its .deb "
               "package and open it from your applications menu."),
    .installSteps =
        marked("Quit it, install Vellastra from its .deb package, and open it from your "
               "applications menu."),
    .autostartSettings = marked("your desktop's startup-applications settings"),
};

const PlatformWords& platformWords() { return linuxWords; }

}  // namespace vellastra
