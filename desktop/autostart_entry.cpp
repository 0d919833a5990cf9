#include "desktop/autostart_entry.h"

#include <cerrno>
#include <optional>
#include <sstream>
#include <string_view>

#include "core/base/bytes.h"
#include "core/base/durable_file.h"
#include "core/base/settings_file.h"
#include "core/link/link_config.h"

namespace vellastra {
namespace {

namespace fs = std::filesystem;

std::string entryText(const fs::path& program) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Vellastra\n"
         "Comment=Hands MyChron sessions to " +
         siteHost +
         "\n"
         "Exec=" +
         desktopEntryExec(program) +
         "\n"
         "TryExec=" +
         desktopEntryTryExec(program) +
         "\n"
         "Icon=vellastra\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

// The value of `key` in a "key = value" line, without the blanks around it;
// nothing when the line sets another key.
std::optional<std::string> valueOf(const std::string& line, std::string_view key) {
  if (!line.starts_with(key)) return std::nullopt;
  const auto equals = line.find_first_not_of(" \t", key.size());
  if (equals == std::string::npos || line[equals] != '=') return std::nullopt;
  const auto start = line.find_first_not_of(" \t", equals + 1);
  if (start == std::string::npos) return "";
  const auto end = line.find_last_not_of(" \t\r");
  return line.substr(start, end + 1 - start);
}

// Whether the desktop will start the entry at login: its [Desktop Entry]
// group is neither Hidden=true nor switched off by GNOME's startup settings
// (X-GNOME-Autostart-enabled=false). The last line of a key wins.
bool startsAtLoginIn(std::istream& in) {
  std::string line;
  bool inMainGroup = false;
  bool hidden = false;
  bool switchedOff = false;
  while (std::getline(in, line)) {
    if (line.starts_with('[')) {
      inMainGroup = line.substr(0, line.find_last_not_of(" \t\r") + 1) == "[Desktop Entry]";
    } else if (!inMainGroup) {
      continue;
    } else if (auto hiddenValue = valueOf(line, "Hidden")) {
      hidden = *hiddenValue == "true";
    } else if (auto enabledValue = valueOf(line, "X-GNOME-Autostart-enabled")) {
      switchedOff = *enabledValue == "false";
    }
  }
  return !hidden && !switchedOff;
}

const FileTexts entryTexts{
    "cannot write the autostart entry",
    "cannot write the autostart entry",
    "cannot write the autostart entry",
    "cannot write the autostart entry",
};

// Readers see the old entry or the whole new one, never a part.
void writeWhole(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  replaceAtomically(file, asBytes(text), entryTexts);
}

}  // namespace

std::string desktopEntryExec(const fs::path& program) {
  std::string quoted = "\"";
  for (char c : program.string()) {
    if (c == '\n' || c == '\r')
      throwFileError("the program's path cannot go into an autostart entry", program, EINVAL);
    // Inside quotes these four need a backslash; the entry's string escapes
    // then double every backslash, and a per cent sign starts a field code.
    if (c == '"' || c == '`' || c == '$') {
      quoted += "\\\\";
      quoted += c;
    } else if (c == '\\') {
      quoted += "\\\\\\\\";
    } else if (c == '%') {
      quoted += "%%";
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

std::string desktopEntryTryExec(const fs::path& program) {
  std::string escaped;
  for (char c : program.string()) {
    if (c == '\n' || c == '\r')
      throwFileError("the program's path cannot go into an autostart entry", program, EINVAL);
    if (c == '\\') {
      escaped += "\\\\";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

AutostartEntry::AutostartEntry(fs::path file, fs::path program)
    : file_(std::move(file)), program_(std::move(program)) {}

bool AutostartEntry::enabled() const {
  const auto text = readSettingsFile(file_);
  if (!text) return false;
  std::istringstream in(*text);
  return startsAtLoginIn(in);
}

void AutostartEntry::setEnabled(bool on) {
  if (on) {
    writeWhole(file_, entryText(program_));
    return;
  }
  std::error_code error;
  if (!fs::remove(file_, error) && error) {
    throwFileError("cannot remove the autostart entry", file_, error.value());
  }
}

}  // namespace vellastra
