/*
 * Finds or makes a folder that belongs to the effective user, and words the reason whenever one is
 * refused. privateFolder only checks the runtime folder but makes the one in the temporary folder
 * when it is absent, and both go through ownFolderFault. A result without a path is an ordinary
 * outcome that callers must expect, with the reasons in passedOver.
 */
#include "core/base/private_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vellastra {

namespace fs = std::filesystem;

namespace {

// The caller masks the mode with 07777, so four digits and the closing null fit: 0755 gives
// "0755".
std::string octal(unsigned mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", mode);
  return text;
}

}  // namespace

// lstat, not stat: a link is refused, whatever it points at, since whoever
// planted it may point it elsewhere later.
std::optional<std::string> ownFolderFault(const fs::path& folder, FolderAccess access) {
  struct stat status {};
  if (::lstat(folder.c_str(), &status) != 0) {
    return std::string("cannot be looked at (") + std::strerror(errno) + ")";
  }
  if (S_ISLNK(status.st_mode)) return "is a link";
  if (!S_ISDIR(status.st_mode)) return "is not a folder";
  if (status.st_uid != ::geteuid()) return "belongs to user " + std::to_string(status.st_uid);
  const unsigned mode = status.st_mode & 07777;
  // The match is exact, special bits included: 01700 is refused just as 0755 is.
  if (access == FolderAccess::onlyThisUser && mode != 0700) {
    return "is open to other users (mode " + octal(mode) + ")";
  }
  return std::nullopt;
}

std::optional<std::string> makeOwnFolder(const fs::path& folder, FolderAccess access) {
  // EEXIST is let through because the name may hold a link, a file or another user's folder; the
  // check below tells these apart.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::string("cannot be made (") + std::strerror(errno) + ")";
  }
  return ownFolderFault(folder, access);
}

PrivateFolder privateFolder(std::string_view runtime, const fs::path& temporary) {
  PrivateFolder found;
  if (!runtime.empty()) {
    const fs::path folder(runtime);
    const auto fault = folder.is_absolute() ? ownFolderFault(folder, FolderAccess::onlyThisUser)
                                            : std::optional<std::string>("is not an absolute path");
    if (!fault) {
      found.path = folder;
      return found;
    }
    found.passedOver.push_back("the runtime folder (XDG_RUNTIME_DIR) " + folder.string() + " " +
                               *fault);
  }
  const fs::path folder = temporary / ("vellastra-" + std::to_string(::geteuid()));
  if (const auto fault = makeOwnFolder(folder, FolderAccess::onlyThisUser)) {
    found.passedOver.push_back(folder.string() + " " + *fault);
  } else {
    found.path = folder;
  }
  return found;
}

}  // namespace vellastra
