/*
 * Decides whether a copy of the application counts as installed, and what Start at Login does
 * given that answer, and composes the alerts and the About text. Paths are compared as text,
 * without looking at the disk. The functions keep no state between calls and show nothing
 * themselves: each alert is returned to the caller.
 */
#include "desktop/system_integration.h"

#include "core/base/platform_words.h"
#include "core/base/translation.h"
#include "core/link/link_config.h"

namespace vellastra {
namespace {

namespace fs = std::filesystem;

// "/a/b" for "/a/b/" and "/a/./b", so that prefixes compare as folders.
std::string folderText(const fs::path& path) {
  // Normalizing also resolves ".." by text alone, without following symbolic links. It keeps a
  // trailing slash, which the loop removes; the size check leaves "/" itself whole.
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.ends_with('/')) text.pop_back();
  return text;
}

// Both arguments need folderText's form, without a trailing slash. The size check makes the index
// valid and keeps a folder from being inside itself. "/usr2/bin" starts with "/usr", but has '2'
// at index 4 where a slash must be, so it is outside.
bool isInside(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

}  // namespace

bool isInApplications(const fs::path& application, const fs::path& home) {
  const std::string path = folderText(application);
  if (isInside(path, "/usr") || isInside(path, "/opt")) return true;
  // An empty home would make the prefix below "/.local", and a stray "/.local/bin/vellastra" would
  // count as installed.
  if (home.empty() || !home.is_absolute()) return false;
  const std::string homeText = folderText(home);
  return isInside(path, homeText + "/.local") || isInside(path, homeText + "/Applications");
}

// {1} is the folder and not the file: "/home/racer/Downloads" for
// "/home/racer/Downloads/vellastra". {2} is a text of its own, translated separately.
Alert moveExplanation(const fs::path& application) {
  return {tr("Install Vellastra"),
          fillIn(tr("It is running from {1}. {2} Start at Login needs it installed, and your "
                    "applications menu is where you will look for it next time."),
                 {application.parent_path().string(), tr(platformWords().installSteps.data())}),
          {},
          {}};
}

LoginStep loginToggleStep(bool startsAtLogin, bool inApplications) {
  // Tested first, so that a copy outside the applications folders can still switch an existing
  // entry off.
  if (startsAtLogin) return LoginStep::turnOff;
  return inApplications ? LoginStep::turnOn : LoginStep::explainMove;
}

Alert loginChangeFailed(const std::string& description) {
  return {tr("Start at Login did not change"),
          description + "\n\n" +
              fillIn(tr("You can add Vellastra yourself in {1}."),
                     {tr(platformWords().autostartSettings.data())}),
          {},
          {},
          std::nullopt,
          Alert::Kind::failure};
}

Alert loginTurnOnFailed(const std::string& description) {
  return {tr("Start at Login did not turn on"),
          description + "\n\n" + tr("You can turn it on later from the bolt menu."),
          {},
          {},
          std::nullopt,
          Alert::Kind::failure};
}

std::string aboutCredits() {
  return fillIn(tr("Downloads sessions from an AiM MyChron over its own Wi-Fi for {1}. It only "
                   "ever reads from the logger.\n\nAiM, MyChron and Race Studio are trademarks "
                   "of AiM Tech. Not affiliated with AiM."),
                {siteHost});
}

// The order of the buttons matters: the 0 near the end is the index of Keep Running, so swapping
// the two would make closing the alert quit. The command is appended after tr and fillIn, which
// keeps it out of the translated text.
Alert noTrayAlert() {
  return {tr("No tray for the Vellastra icon"),
          fillIn(tr("This desktop shows no system tray, so the bolt and its menu cannot appear. "
                    "Vellastra keeps running without them, and {1} can download from your "
                    "MyChron while it does.\n\nTo get the bolt, turn on your desktop's tray "
                    "extension (on GNOME: AppIndicator and KStatusNotifierItem Support): the "
                    "bolt appears as soon as a tray does, and this message closes. Or quit here "
                    "and run this in a terminal, which needs no tray:"),
                 {siteHost}) +
              "\n\nvellastra --headless",
          {tr("Keep Running"), tr("Quit Vellastra")},
          {},
          // Closing it keeps the bridge serving, as the alert says.
          0,
          Alert::Kind::warning};
}

}  // namespace vellastra
