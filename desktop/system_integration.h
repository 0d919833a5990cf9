#pragma once

#include <filesystem>
#include <string>

#include "desktop/alert.h"

namespace vellastra {

// Whether the application runs from where installed applications live:
// under /usr or /opt, or the user's ~/.local or ~/Applications (the folder
// where AppImageLauncher and the AppImage guides keep a user's AppImages;
// the word is theirs). A build tree or the Downloads folder is not such a
// place.
bool isInApplications(const std::filesystem::path& application, const std::filesystem::path& home);

// The alert that explains how to install the application properly, for a
// copy that runs from outside the places installed applications live in.
Alert moveExplanation(const std::filesystem::path& application);

// What choosing "Start at Login" does.
enum class LoginStep { explainMove, turnOn, turnOff };
// Outside the applications folders the application is not set to start at
// login; it explains how to move instead.
LoginStep loginToggleStep(bool startsAtLogin, bool inApplications);

// When switching Start at Login from the menu failed.
Alert loginChangeFailed(const std::string& description);
// When the welcome's check box could not switch it on.
Alert loginTurnOnFailed(const std::string& description);

// The About box's text below the name and version.
std::string aboutCredits();

// A desktop without a tray: why there is no icon, and the ways out. The
// first button keeps the application running, the second quits it.
Alert noTrayAlert();

}  // namespace vellastra
