#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vellastra {

// The user's download folder, after the XDG user-dirs convention that
// desktops (and `xdg-user-dir DOWNLOAD`) follow: the XDG_DOWNLOAD_DIR line of
// user-dirs.dirs in the config folder, which localised desktops set to
// ~/Téléchargements, ~/Scaricati and so on; home/Downloads when none is set.
// `xdgConfigHome` is the value of XDG_CONFIG_HOME (empty when unset); only an
// absolute one counts, else the config folder is home/.config. The file is
// read only when it is a small regular file (readSettingsFile): anything else
// there counts as no file.
std::filesystem::path downloadFolder(const std::filesystem::path& home,
                                     std::string_view xdgConfigHome);

// The user-dirs.dirs file that downloadFolder reads: in XDG_CONFIG_HOME when
// that is absolute, else in home/.config. Without arguments, of this process.
std::filesystem::path userDirsFile(const std::filesystem::path& home,
                                   std::string_view xdgConfigHome);
std::filesystem::path userDirsFile();

// The folder that the text of a user-dirs.dirs file gives XDG_DOWNLOAD_DIR:
// the last line XDG_DOWNLOAD_DIR="VALUE" whose VALUE is "$HOME" (or "${HOME}")
// followed by nothing or "/...", or an absolute path. A backslash before
// $ ` " or \ stands for that character, as in the shell that reads the file;
// a VALUE without quotes ends at a blank.
// Comment lines and lines of any other form are passed over.
std::optional<std::filesystem::path> downloadFolderInUserDirs(std::string_view text,
                                                              const std::filesystem::path& home);

}  // namespace vellastra
