/*
 * Decides from two stored flags and the place the program runs from whether a launch greets the
 * user, and builds the alert together with the flags to keep afterwards. Nothing is stored here:
 * unless the caller saves the returned settings, the same welcome comes up again.
 */
#include "desktop/welcome.h"

#include <string>

#include "core/base/platform_words.h"
#include "core/base/translation.h"
#include "core/link/link_config.h"

namespace vellastra {
namespace {

std::string welcomeText(bool inApplications) {
  const PlatformWords& words = platformWords();
  std::string text =
      std::string(tr(words.iconPlace.data())) + " " +
      fillIn(tr("There is nothing else to open: while it runs, {1} can download from your "
                "MyChron.\n\nAt the car: switch the MyChron's Wi-Fi on (Menu > Wi-Fi: AUTO or "
                "ON) and join its network (AiM-MYC5- and its serial number) in the Wi-Fi menu. "
                "Then, in Chrome, choose Download from MyChron (WiFi) on {1}."),
             {siteHost}) +
      "\n\n" + tr(words.localNetworkWelcome.data());
  if (!inApplications) text += "\n\n" + std::string(tr(words.installFromWelcome.data()));
  return text;
}

}  // namespace

std::optional<Welcome> welcomeFor(WelcomeSettings before, bool inApplications) {
  // Settings {true, false} still get through when inApplications is true, which gives the second
  // showing; {true, true} stops here wherever the program runs from.
  if (before.shown && (!inApplications || before.shownInApplications)) return std::nullopt;
  Welcome welcome;
  welcome.after = {true, before.shownInApplications || inApplications};
  welcome.alert.message = tr("Vellastra is running");
  welcome.alert.informative = welcomeText(inApplications);
  welcome.alert.buttons = {fillIn(tr("Open {1}"), {siteHost}), tr("Done")};
  if (inApplications) welcome.alert.checkBox = tr("Start Vellastra when I log in");
  return welcome;
}

}  // namespace vellastra
