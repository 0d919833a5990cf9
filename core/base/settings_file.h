#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace vellastra {

// The most a settings file of ours may hold; the real ones hold a few hundred
// bytes.
inline constexpr std::size_t settingsFileLimit = 64 * 1024;

// The whole text of a small settings file that the user or the desktop keeps
// (user-dirs.dirs, an autostart entry); nothing when there is none to read.
// A link is followed, as dotfile setups link such files, but only a regular
// file is read: a FIFO, a device or a folder in its place is never opened for
// long, so nothing blocks and nothing is read without end. A file larger than
// `limit` is not read at all, as a part of it could say something the whole
// does not. A file that is there but is passed over for one of these reasons,
// or cannot be read, gets one warning in the log; a missing one none.
std::optional<std::string> readSettingsFile(const std::filesystem::path& file,
                                            std::size_t limit = settingsFileLimit);

}  // namespace vellastra
