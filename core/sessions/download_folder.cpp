/*
 * Finds the download folder from the text of user-dirs.dirs. downloadFolder reads the file that
 * userDirsFile names and hands its text to downloadFolderInUserDirs, which tries folderOfLine on
 * one line after another. A file that cannot be used, or a text without a usable line, leads to
 * home/Downloads. Nothing here checks that the resulting folder exists.
 */
#include "core/sessions/download_folder.h"

#include <cstdlib>

#include "core/base/home_folder.h"
#include "core/base/settings_file.h"

namespace vellastra {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view key = "XDG_DOWNLOAD_DIR";

void skipBlanks(std::string_view& text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
}

// The quoted value at the start of `text`, its escapes resolved; none without
// a closing quote.
std::optional<std::string> quotedValue(std::string_view text) {
  if (!text.starts_with('"')) return std::nullopt;
  std::string value;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') return value;
    // A backslash before another character stays in the value, so a\b is kept as it stands.
    if (c == '\\' && i + 1 < text.size() &&
        std::string_view("$`\"\\").find(text[i + 1]) != std::string_view::npos) {
      value += text[++i];
    } else {
      value += c;
    }
  }
  return std::nullopt;
}

// Without "." and ".." steps, and without a trailing slash unless it is "/".
fs::path plain(const fs::path& folder) {
  fs::path normal = folder.lexically_normal();
  // lexically_normal keeps a final slash, which leaves the file name empty: /a/b/ then gives its
  // parent path, /a/b. The root has no file name either and is kept.
  return normal.has_filename() || normal == normal.root_path() ? normal : normal.parent_path();
}

std::optional<fs::path> folderOfLine(std::string_view line, const fs::path& home) {
  skipBlanks(line);
  if (!line.starts_with(key)) return std::nullopt;
  line.remove_prefix(key.size());
  skipBlanks(line);
  // Turns away longer names that begin with the key, such as XDG_DOWNLOAD_DIRS.
  if (!line.starts_with('=')) return std::nullopt;
  line.remove_prefix(1);
  skipBlanks(line);
  // Quoted, as xdg-user-dirs-update writes it, or a bare word, as the shell
  // also takes it.
  std::optional<std::string> value;
  if (line.starts_with('"')) {
    value = quotedValue(line);
  } else {
    value = std::string(line.substr(0, line.find_first_of(" \t#")));
  }
  if (!value) return std::nullopt;
  std::string_view rest(*value);
  for (std::string_view variable : {"$HOME", "${HOME}"}) {
    if (rest.starts_with(variable)) {
      rest.remove_prefix(variable.size());
      if (!rest.empty() && rest.front() != '/') return std::nullopt;  // $HOMEDIR, say
      while (rest.starts_with('/')) rest.remove_prefix(1);
      // The leading slashes had to go first: joining home with an absolute path would give that
      // path alone and lose home.
      return plain(home / rest);
    }
  }
  if (!rest.starts_with('/')) return std::nullopt;  // relative paths are not allowed
  return plain(rest);
}

}  // namespace

std::optional<fs::path> downloadFolderInUserDirs(std::string_view text, const fs::path& home) {
  std::optional<fs::path> folder;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // An unusable line leaves the folder of an earlier one in place.
    if (auto found = folderOfLine(text.substr(0, end), home)) folder = std::move(found);
    // The last line may lack its newline. end is then npos, and npos + 1 would wrap to 0, remove
    // nothing and loop for ever.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return folder;
}

fs::path userDirsFile(const fs::path& home, std::string_view xdgConfigHome) {
  const fs::path configured(xdgConfigHome);
  return (configured.is_absolute() ? configured : home / ".config") / "user-dirs.dirs";
}

fs::path userDirsFile() {
  const char* configHome = std::getenv("XDG_CONFIG_HOME");
  return userDirsFile(userHome(), configHome ? configHome : "");
}

fs::path downloadFolder(const fs::path& home, std::string_view xdgConfigHome) {
  if (const auto text = readSettingsFile(userDirsFile(home, xdgConfigHome))) {
    if (auto folder = downloadFolderInUserDirs(*text, home)) return *folder;
  }
  return home / "Downloads";
}

}  // namespace vellastra
