#include "core/sessions/session_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/clock.h"
#include "core/base/durable_file.h"
#include "core/base/home_folder.h"
#include "core/base/numbers.h"
#include "core/base/text.h"
#include "core/link/fetch.h"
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

int lockFile(int fd, int how) {
  int result;
  do {
    result = ::flock(fd, how);
  } while (result != 0 && errno == EINTR);
  return result;
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Six letters or digits that no other save is likely to draw.
std::string randomLetters() {
  static constexpr std::string_view letters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 draw = [] {
    std::random_device seed;
    std::seed_seq sequence{seed(), seed(), static_cast<unsigned>(::getpid())};
    return std::mt19937_64(sequence);
  }();
  std::string text(6, ' ');
  for (char& c : text) c = letters[draw() % letters.size()];
  return text;
}

bool isLetterOrDigit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// A temporary name of a save: "a_0001.xrz.Xq3v9Z.part", a session's name,
// six letters or digits and ".part". Only names of this form are taken for
// ours whatever session they belong to: another program may keep a ".part"
// file of its own in the folder (a browser's download under way).
bool isTemporaryName(std::string_view entry) {
  constexpr std::string_view suffix = ".part";
  constexpr std::size_t letters = 6;
  if (entry.size() <= letters + 1 + suffix.size() || !entry.ends_with(suffix)) return false;
  const std::size_t dot = entry.size() - suffix.size() - letters - 1;
  const std::string_view drawn = entry.substr(dot + 1, letters);
  return entry[dot] == '.' && std::all_of(drawn.begin(), drawn.end(), isLetterOrDigit) &&
         isSessionFileName(entry.substr(0, dot));
}

// A temporary name of a save of `name` in any form: earlier versions used
// "a_0001.xrz.part" and "a_0001.xrz.2.part"; those count too.
bool isTemporaryOf(const std::string& entry, const std::string& name) {
  return !name.empty() && entry.size() >= name.size() + 5 && entry.starts_with(name) &&
         (entry[name.size()] == '.') && entry.ends_with(".part");
}

// Removes the temporary files that no save holds, of any session and, in the
// forms of earlier versions too, of `name`: a save holds the lock on its file
// as long as it lives, so a file whose lock can be taken was left by a save
// that ended without cleaning up (a crash, a power cut). Anything else under
// such a name (a folder, say) is left alone.
void removeLeftoversIn(const fs::path& folder, const std::string& name) {
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const fs::path path = it->path();
    const std::string entryName = path.filename().string();
    if (!isTemporaryName(entryName) && !isTemporaryOf(entryName, name)) continue;
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0) continue;
    if (S_ISLNK(entry.st_mode)) {
      ::unlink(path.c_str());
      continue;
    }
    if (!S_ISREG(entry.st_mode)) continue;
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd || lockFile(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    struct stat held {};
    struct stat now {};
    if (::fstat(fd.get(), &held) == 0 && ::lstat(path.c_str(), &now) == 0 && sameFile(held, now)) {
      ::unlink(path.c_str());
    }
  }
}

constexpr int temporaryAttempts = 100;

// A new temporary file for `name` in `folder`, created exclusively under a
// name of its own and locked. Throws filesystem_error.
std::pair<fs::path, UniqueFd> createTemporary(const fs::path& folder, const std::string& name) {
  fs::path path;
  for (int attempt = 1; attempt <= temporaryAttempts; ++attempt) {
    path = folder / (name + "." + randomLetters() + ".part");
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!fd) {
      if (errno == EEXIST) continue;
      throwFileError(sessionFileTexts.create, path, errno);
    }
    // Locked before anyone can take it for a leftover; a clean-up that got
    // in first has removed the name, and the next name is drawn.
    if (lockFile(fd.get(), LOCK_EX) != 0) return {path, std::move(fd)};  // no locks here
    struct stat held {};
    struct stat now {};
    if (::fstat(fd.get(), &held) == 0 && ::lstat(path.c_str(), &now) == 0 && sameFile(held, now)) {
      return {path, std::move(fd)};
    }
  }
  throwFileError(sessionFileTexts.create, path, EEXIST);
}

bool isFullError(int code) { return code == ENOSPC || code == EDQUOT || code == EFBIG; }

// Takes the room for `bytes` bytes (the listed size, at most what a transfer
// accepts), so that a folder too full for them fails before they are
// fetched. A list may give a wrong size, so when that much does not fit the
// folder only counts as full when one block does not fit either; the rest is
// up to the write. A file system that cannot reserve finds out at the write.
// The length the file has then.
std::int64_t reserve(int fd, const fs::path& path, std::int64_t bytes) {
  bytes = std::min(bytes, maxAnnouncedSize);
  if (bytes <= 0 || ::fallocate(fd, 0, 0, static_cast<off_t>(bytes)) == 0) return bytes;
  if (!isFullError(errno)) return 0;
  constexpr off_t block = 4096;
  if (::fallocate(fd, 0, 0, block) == 0) return block;
  const int code = errno;
  if (isFullError(code)) throwFileError(sessionFileTexts.write, path, code);
  return 0;
}

// The names a copy of `name` is saved under: its own, then "stem (n).ext".
// The number of a numbered one, 1 for the name itself, 0 for another name.
long copyNumber(const std::string& entry, const std::string& name) {
  if (entry == name) return 1;
  const std::size_t dot = name.rfind('.');
  const std::string_view stem = std::string_view(name).substr(0, dot);
  const std::string_view extension =
      dot == std::string::npos ? std::string_view() : std::string_view(name).substr(dot);
  std::string_view rest = entry;
  if (!rest.starts_with(stem) || !rest.ends_with(extension)) return 0;
  rest = rest.substr(stem.size(), rest.size() - stem.size() - extension.size());
  if (!rest.starts_with(" (") || !rest.ends_with(")")) return 0;
  rest = rest.substr(2, rest.size() - 3);
  // Digits only: "a_1 (+2).xrz" is another name.
  if (rest.empty() || rest.front() < '0' || rest.front() > '9') return 0;
  const std::optional<std::int64_t> number = parseInt64(rest);
  if (!number || *number < 2) return 0;
  return static_cast<long>(*number);
}

// Whether the regular file `path` holds exactly `bytes`.
bool holdsExactly(const fs::path& path, ByteView bytes) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return false;
  std::vector<std::uint8_t> buffer(std::min<std::size_t>(bytes.size() + 1, 1 << 16));
  std::size_t offset = 0;
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return offset == bytes.size();
    const auto count = static_cast<std::size_t>(n);
    if (count > bytes.size() - offset ||
        std::memcmp(buffer.data(), bytes.data() + offset, count) != 0) {
      return false;
    }
    offset += count;
  }
}

// The longest pause between two tries of the folder's lock: a stop is seen
// within it.
constexpr double longestFolderPause = 0.05;

// The folder, locked against other savers while one of them compares and
// moves its file; the lock ends with the descriptor. Another saver holds it
// for a compare and a move, so a wait past `wait.seconds` means that the
// folder is held by something else, and the save gives up (FolderBusy,
// reported against `temporary`). Without a lock (a file system that has
// none) saving goes on all the same.
UniqueFd lockFolder(const fs::path& folder, const fs::path& temporary, const FolderWait& wait) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return fd;
  const auto deadline = Clock::now() + clockDuration(wait.seconds);
  // Short pauses first: the usual holder is another save about to finish.
  double pause = 0.001;
  while (true) {
    if (wait.stopped && wait.stopped()) {
      throwFileError("stopped while waiting for the folder", temporary, ECANCELED);
    }
    if (lockFile(fd.get(), LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) return fd;
    const double left = secondsUntil(deadline);
    if (left <= 0) throw FolderBusy(temporary, wait.seconds);
    std::this_thread::sleep_for(clockDuration(std::min(pause, left)));
    pause = std::min(pause * 2, longestFolderPause);
  }
}

}  // namespace

FolderBusy::FolderBusy(const fs::path& temporary, double waited)
    : fs::filesystem_error("another program kept the folder locked", temporary,
                           std::make_error_code(std::errc::device_or_resource_busy)),
      waited_(waited) {}

SessionFolder::SessionFolder(fs::path url) : url_(std::move(url)) {}

fs::path standardSessionFolderPath(const fs::path& home, std::string_view xdgConfigHome) {
  return downloadFolder(home, xdgConfigHome) / "MyChron";
}

fs::path standardSessionFolderPath() {
  const char* configHome = std::getenv("XDG_CONFIG_HOME");
  return standardSessionFolderPath(userHome(), configHome ? configHome : "");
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

std::optional<fs::path> SessionFolder::sameBytes(const std::string& name, ByteView bytes) const {
  std::vector<std::pair<long, fs::path>> copies;
  std::error_code error;
  for (fs::directory_iterator it(url_, error), end; !error && it != end; it.increment(error)) {
    const long number = copyNumber(it->path().filename().string(), name);
    if (number == 0) continue;
    struct stat entry {};
    if (::lstat(it->path().c_str(), &entry) != 0 || !S_ISREG(entry.st_mode) ||
        static_cast<std::uintmax_t>(entry.st_size) != bytes.size()) {
      continue;
    }
    copies.emplace_back(number, it->path());
  }
  std::sort(copies.begin(), copies.end());
  for (const auto& [number, path] : copies) {
    if (holdsExactly(path, bytes)) return path;
  }
  return std::nullopt;
}

bool SessionFolder::mayHold(const std::string& name) const {
  std::error_code error;
  for (fs::directory_iterator it(url_, error), end; !error && it != end; it.increment(error)) {
    if (copyNumber(it->path().filename().string(), name) == 0) continue;
    struct stat entry {};
    if (::lstat(it->path().c_str(), &entry) == 0 && S_ISREG(entry.st_mode)) return true;
  }
  return false;
}

void SessionFolder::removeLeftovers() const { removeLeftoversIn(url_, ""); }

PendingSave SessionFolder::begin(const std::string& name,
                                 std::optional<std::int64_t> expectedBytes) const {
  if (!isPlainFileName(name)) throwFileError("not a file name for a session", url_ / name, EINVAL);
  removeLeftoversIn(url_, name);
  auto [temporary, file] = createTemporary(url_, name);
  PendingSave pending(url_, name, std::move(temporary), std::move(file));
  if (expectedBytes) {
    pending.reserved_ = reserve(pending.file_.get(), pending.temporary_, *expectedBytes);
  }
  return pending;
}

SavedFile SessionFolder::save(ByteView bytes, const std::string& name, SameBytes same) const {
  return begin(name).finish(bytes, same);
}

PendingSave::PendingSave(fs::path folder, std::string name, fs::path temporary, UniqueFd file)
    : folder_(std::move(folder)),
      name_(std::move(name)),
      temporary_(std::move(temporary)),
      file_(std::move(file)) {}

PendingSave::PendingSave(PendingSave&& other) noexcept
    : beforeMove(std::move(other.beforeMove)),
      folder_(std::move(other.folder_)),
      name_(std::move(other.name_)),
      temporary_(std::move(other.temporary_)),
      file_(std::move(other.file_)),
      reserved_(other.reserved_) {}

PendingSave::~PendingSave() { discard(); }

void PendingSave::discard() {
  if (!file_) return;
  ::unlink(temporary_.c_str());  // while it is still ours, locked
  file_.reset();
}

SavedFile PendingSave::finish(ByteView bytes, SameBytes same, const FolderWait& wait) {
  if (!file_) throwFileError(sessionFileTexts.write, temporary_, EBADF);
  try {
    if (reserved_ > static_cast<std::int64_t>(bytes.size()) &&
        ::ftruncate(file_.get(), static_cast<off_t>(bytes.size())) != 0) {
      throwFileError(sessionFileTexts.write, temporary_, errno);
    }
    writeAndFlush(file_.get(), temporary_, bytes, sessionFileTexts);
    const UniqueFd folderLock = lockFolder(folder_, temporary_, wait);
    // Another saver may take the chosen name between the choice and the
    // move (one that does not lock the folder); the move then fails and the
    // choice is made again.
    while (true) {
      if (same == SameBytes::areTheCopy) {
        if (auto copy = SessionFolder(folder_).sameBytes(name_, bytes)) {
          discard();
          return {*copy, true};
        }
      }
      const fs::path target = firstFreeTarget(folder_, name_);
      if (beforeMove) beforeMove(target);
      try {
        moveWithoutOverwrite(temporary_, target);
      } catch (const fs::filesystem_error& error) {
        if (error.code() == std::errc::file_exists) continue;
        throw;
      }
      syncDirectory(folder_);
      file_.reset();
      return {target, false};
    }
  } catch (...) {
    discard();
    throw;
  }
}

bool fileErrorConcernsOneSession(const std::error_code& error) {
  if (error.category() != std::system_category() && error.category() != std::generic_category()) {
    return false;
  }
  const int code = error.value();
  return code == ENAMETOOLONG || code == EINVAL || code == EILSEQ;
}

Sentence folderFailureReason(const fs::filesystem_error& error) {
  if (const auto* busy = dynamic_cast<const FolderBusy*>(&error)) {
    return {marked("another program kept it locked for {1} s"), {formatInterval(busy->waited())}};
  }
  return error.code().message();
}

Sentence folderFailureText(const fs::path& folder, const fs::filesystem_error& error) {
  Sentence reason = folderFailureReason(error);
  // A file inside the folder failed; anything else is the folder itself or
  // one of its parents.
  const fs::path file = error.path1();
  if (!file.empty() && file.parent_path() == folder && file.has_filename()) {
    std::string name = file.filename().string();
    // The temporary name is ours; the user knows the session's.
    if (name.ends_with(".part")) {
      name.resize(name.size() - 5);
      const std::size_t dot = name.rfind('.');
      if (dot != std::string::npos && name.size() - dot == 7) name.resize(dot);
    }
    return {marked("Could not save {1} in the folder {2}: {3}."),
            {name, folder.string(), std::move(reason)}};
  }
  return {marked("Could not create the folder {1}: {2}."), {folder.string(), std::move(reason)}};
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
  // The file is in place under its final name; a temporary name left
  // beside it is removed by the next save of that name.
  ::unlink(from.c_str());
}

}  // namespace vellastra
