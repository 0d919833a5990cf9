/*
 * Gets a file's bytes onto the disk before the file takes its final name. replaceAtomically makes
 * a temporary file, hands its descriptor to writeDurably, which writes and flushes through
 * writeAndFlush and then closes, and only after that renames it over the target. Errors up to the
 * rename leave as filesystem_error carrying the errno; the folder sync at the end stays silent.
 */
#include "core/base/durable_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <system_error>

namespace vellastra {

namespace fs = std::filesystem;

void writeAndFlush(int fd, const fs::path& path, ByteView bytes, const FileTexts& texts) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    // A signal that interrupts write before it moved a byte is no failure. A short write only
    // advances `written`, and the next round sends the rest.
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 sets no errno, so EIO is reported; going round again might never end.
    if (n <= 0) throwFileError(texts.write, path, n < 0 ? errno : EIO);
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) throwFileError(texts.flush, path, errno);
}

namespace {

// A fresh file beside `target`, created exclusively so that it is ours alone.
UniqueFd createTemporary(const fs::path& target, fs::path& temporary, const FileTexts& texts) {
  static std::atomic<unsigned> counter{0};
  while (true) {
    // The process id keeps processes apart and the counter keeps calls within one apart: for
    // "a.bin", process 12 and counter 0 this gives ".a.bin.12.0.tmp". Staying in the target's
    // folder keeps the later rename on one file system.
    temporary = target.parent_path() /
                ("." + target.filename().string() + "." + std::to_string(::getpid()) + "." +
                 std::to_string(counter++) + ".tmp");
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd) return fd;
    // A name already taken just leads to another try with the next counter value.
    if (errno != EEXIST) throwFileError(texts.create, temporary, errno);
  }
}

}  // namespace

void throwFileError(const std::string& what, const fs::path& path, int code) {
  throw fs::filesystem_error(what, path, std::error_code(code, std::system_category()));
}

void throwFileError(const std::string& what, const fs::path& from, const fs::path& to, int code) {
  throw fs::filesystem_error(what, from, to, std::error_code(code, std::system_category()));
}

void writeDurably(UniqueFd file, const fs::path& path, ByteView bytes, const FileTexts& texts) {
  try {
    writeAndFlush(file.get(), path, bytes, texts);
  } catch (...) {
    file.reset();
    ::unlink(path.c_str());
    throw;
  }
  // close can still report a failed write, so its result counts. The descriptor is released first,
  // so that `file` does not close it a second time.
  if (::close(file.release()) != 0) {
    // Saved first, because unlink may overwrite errno.
    const int code = errno;
    ::unlink(path.c_str());
    throwFileError(texts.write, path, code);
  }
}

void syncDirectory(const fs::path& folder) {
  const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

void replaceAtomically(const fs::path& target, ByteView bytes, const FileTexts& texts) {
  fs::path temporary;
  // `temporary` is bound by reference, so writeDurably sees the name createTemporary filled in,
  // whichever argument is evaluated first.
  writeDurably(createTemporary(target, temporary, texts), temporary, bytes, texts);
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const int code = errno;
    ::unlink(temporary.c_str());
    throwFileError(texts.place, target, code);
  }
  // A bare file name has an empty parent path, which open would refuse; its folder is the current
  // one.
  syncDirectory(target.parent_path().empty() ? fs::path(".") : target.parent_path());
}

}  // namespace vellastra
