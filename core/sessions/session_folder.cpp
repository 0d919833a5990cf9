#include "core/sessions/session_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "core/base/durable_file.h"
#include "core/base/home_folder.h"
#include "core/sessions/download_folder.h"

namespace vellastra {

namespace fs = std::filesystem;

namespace {

const FileTexts sessionFileTexts{
    "cannot create the session file",
    "cannot write the session file",
    "cannot flush the session file to disk",
    "cannot move the session file into place",
};

// A name that stays inside the folder: one component, not "." or "..".
bool isPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

// "stem (n).ext", split at the last dot.
std::string numberedName(const std::string& name, int n) {
  std::size_t dot = name.rfind('.');
  std::string number = " (" + std::to_string(n) + ")";
  if (dot == std::string::npos) return name + number;
  return name.substr(0, dot) + number + name.substr(dot);
}

bool isTaken(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

fs::path firstFreeTarget(const fs::path& folder, const std::string& name) {
  fs::path target = folder / name;
  for (int n = 2; isTaken(target); ++n) target = folder / numberedName(name, n);
  return target;
}

int renameNoReplace(const fs::path& from, const fs::path& to) {
#ifdef RENAME_NOREPLACE
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
#else
  constexpr unsigned int noReplace = 1;
  return static_cast<int>(
      ::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), noReplace));
#endif
}

// Creates `path` afresh for writing: an earlier file of that name is
// unlinked, not truncated, so a file linked to it keeps its contents. Empty,
// with errno set, when the name is taken by something that is not removed that way.
UniqueFd createFresh(const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return UniqueFd();
  return UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
}

// The temporary names for `target`: its name with ".part", then with ".2.part",
// ".3.part" and so on, for when a leftover that cannot be replaced (a folder,
// say) holds the first.
fs::path temporaryName(const fs::path& target, int attempt) {
  fs::path temporary = target;
  temporary += attempt == 1 ? ".part" : "." + std::to_string(attempt) + ".part";
  return temporary;
}

constexpr int temporaryNames = 20;

// Writes `bytes` to a fresh temporary file beside `target` and returns its
// path. A write that fails leaves no partial file behind.
fs::path writeTemporary(const fs::path& target, ByteView bytes) {
  fs::path path;
  UniqueFd fd;
  for (int attempt = 1; !fd && attempt <= temporaryNames; ++attempt) {
    path = temporaryName(target, attempt);
    fd = createFresh(path);
    const int code = errno;
    if (!fd && code != EISDIR && code != EEXIST && code != ENOTEMPTY && code != EPERM) {
      throwFileError(sessionFileTexts.create, path, code);
    }
  }
  if (!fd) throwFileError(sessionFileTexts.create, path, errno);
  writeDurably(std::move(fd), path, bytes, sessionFileTexts);
  return path;
}

}  // namespace

SessionFolder::SessionFolder(fs::path url) : url_(std::move(url)) {}

fs::path standardSessionFolderPath() {
  const char* configHome = std::getenv("XDG_CONFIG_HOME");
  return downloadFolder(userHome(), configHome ? configHome : "") / "MyChron";
}

namespace {

// `folder` without "." and ".." steps and without a trailing slash.
fs::path plainFolder(const fs::path& folder) {
  fs::path plain = folder.lexically_normal();
  return plain.has_filename() ? plain : plain.parent_path();
}

}  // namespace

std::string downloadFolderName(const fs::path& folder) {
  const fs::path parent = plainFolder(folder).parent_path();
  return parent.has_filename() ? parent.filename().string() : parent.string();
}

std::string standardFolderWords(const fs::path& folder) {
  return downloadFolderName(folder) + " > " + plainFolder(folder).filename().string();
}

SessionFolder SessionFolder::standard() { return SessionFolder(standardSessionFolderPath()); }

const fs::path& SessionFolder::url() const { return url_; }

void SessionFolder::create() const { fs::create_directories(url_); }

std::optional<fs::path> SessionFolder::existing(const SessionInfo& info) const {
  if (!info.bytes || !isPlainFileName(info.name)) return std::nullopt;
  fs::path candidate = url_ / info.name;
  std::error_code error;
  std::uintmax_t size = fs::file_size(candidate, error);
  if (error || size != static_cast<std::uintmax_t>(*info.bytes)) return std::nullopt;
  return candidate;
}

fs::path SessionFolder::save(ByteView bytes, const std::string& name) const {
  return save(bytes, name, {});
}

fs::path SessionFolder::save(ByteView bytes, const std::string& name,
                             const MoveHook& beforeMove) const {
  if (!isPlainFileName(name)) throwFileError("not a file name for a session", url_ / name, EINVAL);
  fs::path target = firstFreeTarget(url_, name);
  const fs::path temporary = writeTemporary(target, bytes);
  if (beforeMove) beforeMove(target);
  moveWithoutOverwrite(temporary, target);
  syncDirectory(url_);
  return target;
}

std::string folderFailureText(const fs::path& folder, const fs::filesystem_error& error) {
  const std::string reason = ": " + error.code().message() + ".";
  // A file inside the folder failed; anything else is the folder itself or
  // one of its parents.
  const fs::path file = error.path1();
  if (!file.empty() && file.parent_path() == folder && file.has_filename()) {
    std::string name = file.filename().string();
    // The temporary name is ours; the user knows the session's.
    if (name.ends_with(".part")) name.resize(name.size() - 5);
    return "Could not save " + name + " in the folder " + folder.string() + reason;
  }
  return "Could not create the folder " + folder.string() + reason;
}

void moveWithoutOverwrite(const fs::path& from, const fs::path& to) {
  if (renameNoReplace(from, to) == 0) return;
  int code = errno;
  if (code == EINVAL || code == ENOSYS) return moveByLink(from, to);
  throwFileError(sessionFileTexts.place, from, to, code);
}

void moveByLink(const fs::path& from, const fs::path& to) {
  if (::link(from.c_str(), to.c_str()) != 0) {
    throwFileError(sessionFileTexts.place, from, to, errno);
  }
  // The file is in place under its final name; a leftover temporary name is
  // harmless, as the next save of that name unlinks it before writing.
  ::unlink(from.c_str());
}

}  // namespace vellastra
