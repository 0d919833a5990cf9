/*
 * Turns start at login on and off through one desktop entry file, whose presence and Hidden key
 * are the only state. Turning it on writes a complete entry and turning it off deletes the file,
 * while enabled() reads the file afresh on each call, so changes made by other programs are seen.
 */
#include "app/desktop/autostart_entry.h"

#include <cerrno>
#include <fstream>

#include "core/base/bytes.h"
#include "core/base/durable_file.h"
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
         "Icon=vellastra\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

// Whether the [Desktop Entry] group says Hidden=true.
bool hiddenIn(std::istream& in) {
  std::string line;
  // Other groups may carry a Hidden key of their own, which must not count.
  bool inMainGroup = false;
  while (std::getline(in, line)) {
    if (line.starts_with('[')) {
      inMainGroup = line == "[Desktop Entry]";
    } else if (inMainGroup && line.starts_with("Hidden")) {
      // Skips the six letters of "Hidden"; a longer key such as HiddenX then fails the test for
      // '=' and is passed over.
      std::string rest = line.substr(6);
      const auto value = rest.find_first_not_of(" \t");
      if (value == std::string::npos || rest[value] != '=') continue;
      const auto start = rest.find_first_not_of(" \t", value + 1);
      // The first Hidden key decides. Blanks or a carriage return may follow the value, so "Hidden
      // = true " hides the entry but "Hidden=trueish" does not.
      return start != std::string::npos && rest.compare(start, 4, "true") == 0 &&
             rest.find_first_not_of(" \t\r", start + 4) == std::string::npos;
    }
  }
  return false;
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

// Gives the quoted Exec value: /opt/a$b%c becomes "/opt/a\\$b%%c", and one backslash becomes four.
// A line break would end the entry's line early, so such a path throws.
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

AutostartEntry::AutostartEntry(fs::path file, fs::path program)
    : file_(std::move(file)), program_(std::move(program)) {}

bool AutostartEntry::enabled() const {
  std::ifstream in(file_);
  return in.is_open() && !hiddenIn(in);
}

void AutostartEntry::setEnabled(bool on) {
  if (on) {
    // The text is built before the disk is touched, so a path that cannot be quoted leaves the old
    // entry as it was.
    writeWhole(file_, entryText(program_));
    return;
  }
  std::error_code error;
  // remove() also returns false when there was no file, but without an error, so turning off twice
  // succeeds.
  if (!fs::remove(file_, error) && error) {
    throwFileError("cannot remove the autostart entry", file_, error.value());
  }
}

}  // namespace vellastra
