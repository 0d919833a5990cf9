#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellastra {

// Who besides this user may enter a folder of this user's own.
enum class FolderAccess {
  onlyThisUser,  // mode 0700, as a folder in a place every user shares must be
  asItIs,        // any mode: a folder inside one that only this user can enter
};

// What is wrong with `folder` as a folder of this user's own ("is a link",
// "belongs to user 1001", "is open to other users (mode 0755)", ...), or
// nothing when it is one: a directory and not a link to one, owned by this
// user, with the access asked for.
std::optional<std::string> ownFolderFault(const std::filesystem::path& folder, FolderAccess access);

// The same, once `folder` is made (mode 0700) when it is not there.
std::optional<std::string> makeOwnFolder(const std::filesystem::path& folder, FolderAccess access);

struct PrivateFolder {
  std::optional<std::filesystem::path> path;  // nothing when there is none
  // Each folder passed over, with what is wrong with it: "the runtime folder
  // (XDG_RUNTIME_DIR) /run/user/1000 is a link".
  std::vector<std::string> passedOver;
};

// The folder for files of this user's that no other user may read, put in
// their place or point elsewhere: `runtime` (XDG_RUNTIME_DIR) when it is the
// absolute path of a folder of this user's only, otherwise "vellastra-UID" in
// `temporary`, made so.
PrivateFolder privateFolder(std::string_view runtime, const std::filesystem::path& temporary);

}  // namespace vellastra
