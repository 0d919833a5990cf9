/*
 * Finds the home directory and turns typed folder text into a path by joining text alone: nothing
 * is looked up on the disk, and "." and ".." stay as typed.
 */
#include "core/base/home_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace vellastra {

std::filesystem::path userHome() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when it has no size to suggest.
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A missing entry also returns 0, with `found` left null. The strings of `entry` lie in
  // `buffer`, so the path must be built before it goes.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && *found->pw_dir) {
    return found->pw_dir;
  }
  return "/";
}

std::filesystem::path resolveSaveFolder(std::string_view text, const std::filesystem::path& home,
                                        const std::filesystem::path& current) {
  std::filesystem::path folder;
  if (text == "~") {
    folder = home;
  } else if (text.starts_with("~/")) {
    folder = home / std::filesystem::path(text.substr(2));
  } else {
    folder = std::filesystem::path(text);
  }
  // Absolute only if `current` is; empty text gives `current` with a trailing slash.
  return folder.is_absolute() ? folder : current / folder;
}

}  // namespace vellastra
