#include "app/desktop/autostart_entry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <system_error>

#include "core/link/link_config.h"

namespace vellastra {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& what, const fs::path& path, int code) {
  throw fs::filesystem_error(what, path, std::error_code(code, std::generic_category()));
}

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
  bool inMainGroup = false;
  while (std::getline(in, line)) {
    if (line.starts_with('[')) {
      inMainGroup = line == "[Desktop Entry]";
    } else if (inMainGroup && line.starts_with("Hidden")) {
      std::string rest = line.substr(6);
      const auto value = rest.find_first_not_of(" \t");
      if (value == std::string::npos || rest[value] != '=') continue;
      const auto start = rest.find_first_not_of(" \t", value + 1);
      return start != std::string::npos && rest.compare(start, 4, "true") == 0 &&
             rest.find_first_not_of(" \t\r", start + 4) == std::string::npos;
    }
  }
  return false;
}

// Readers see the old entry or the whole new one, never a part.
void writeWhole(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  const fs::path temporary =
      file.parent_path() / ("." + file.filename().string() + "." + std::to_string(::getpid()));
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail("cannot write the autostart entry", temporary, errno);
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int code = n < 0 ? errno : EIO;
      ::close(fd);
      ::unlink(temporary.c_str());
      fail("cannot write the autostart entry", temporary, code);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 || ::rename(temporary.c_str(), file.c_str()) != 0) {
    const int code = errno;
    ::unlink(temporary.c_str());
    fail("cannot write the autostart entry", file, code);
  }
}

}  // namespace

std::string desktopEntryExec(const fs::path& program) {
  std::string quoted = "\"";
  for (char c : program.string()) {
    if (c == '\n' || c == '\r')
      fail("the program's path cannot go into an autostart entry", program, EINVAL);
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
    writeWhole(file_, entryText(program_));
    return;
  }
  std::error_code error;
  if (!fs::remove(file_, error) && error) {
    fail("cannot remove the autostart entry", file_, error.value());
  }
}

}  // namespace vellastra
