#pragma once

#include <filesystem>
#include <string_view>

namespace vellastra {

// The user's home directory: $HOME, else the home of the user's account
// entry, else "/".
std::filesystem::path userHome();

// A folder the user typed, as an absolute path: a leading "~" (alone or
// before "/") is `home`, a relative path is taken from `current`.
std::filesystem::path resolveSaveFolder(std::string_view text, const std::filesystem::path& home,
                                        const std::filesystem::path& current);

}  // namespace vellastra
