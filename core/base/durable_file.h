#pragma once

#include <filesystem>
#include <string>

#include "core/base/bytes.h"
#include "core/base/unique_fd.h"

namespace vellastra {

// The words of a file's failures, as filesystem_error's what() gives them.
struct FileTexts {
  std::string create;  // "cannot create the session file"
  std::string write;
  std::string flush;  // when the bytes do not reach the disk
  std::string place;  // when the finished file cannot take its final name
};

// Throws filesystem_error for errno `code`.
[[noreturn]] void throwFileError(const std::string& what, const std::filesystem::path& path,
                                 int code);
[[noreturn]] void throwFileError(const std::string& what, const std::filesystem::path& from,
                                 const std::filesystem::path& to, int code);

// Writes all of `bytes` to the open file `fd` and flushes them to the disk;
// the file stays open. Throws filesystem_error.
void writeAndFlush(int fd, const std::filesystem::path& path, ByteView bytes,
                   const FileTexts& texts);

// Writes all of `bytes` to `file`, a new file at `path`, flushes them to the
// disk and closes it. When any of that fails, `path` is removed and
// filesystem_error thrown, so that no part of a file stays behind.
void writeDurably(UniqueFd file, const std::filesystem::path& path, ByteView bytes,
                  const FileTexts& texts);

// Makes the entries of `folder` (a file's new name) durable too. The file is
// saved already by then, so a failure here is not reported.
void syncDirectory(const std::filesystem::path& folder);

// Replaces `target` as a whole, so that readers see the old file or the whole
// new one, never a part: a temporary file beside it, created exclusively so
// that it is ours alone, written durably, then renamed over `target`, and the
// rename made durable. Throws filesystem_error.
void replaceAtomically(const std::filesystem::path& target, ByteView bytes, const FileTexts& texts);

}  // namespace vellastra
