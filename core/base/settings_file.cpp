#include "core/base/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/base/unique_fd.h"

namespace vellastra {
namespace {

namespace fs = std::filesystem;

std::nullopt_t passOver(const fs::path& file, const std::string& why) {
  Log::warn("settings", file.string() + " " + why + "; it is passed over");
  return std::nullopt;
}

std::nullopt_t unreadable(const fs::path& file, int error) {
  // Gone, or never there: the defaults hold, and that is nothing to warn of.
  if (error == ENOENT || error == ENOTDIR) return std::nullopt;
  return passOver(file, std::string("cannot be read (") + std::strerror(error) + ")");
}

bool tooLarge(std::int64_t bytes, std::size_t limit) {
  return bytes < 0 || static_cast<std::uint64_t>(bytes) > limit;
}

std::string tooLargeWords(std::size_t limit) {
  return "holds more than " + humanBytes(static_cast<std::int64_t>(limit));
}

}  // namespace

std::optional<std::string> readSettingsFile(const fs::path& file, std::size_t limit) {
  // Looked at before it is opened: opening a device can do something of its
  // own, even when it does not block.
  struct stat named {};
  if (::stat(file.c_str(), &named) != 0) return unreadable(file, errno);
  if (!S_ISREG(named.st_mode)) return passOver(file, "is not a regular file");

  // Another program may put something else in its place meanwhile: what was
  // opened is looked at again, and O_NONBLOCK keeps a FIFO from waiting for a
  // writer.
  const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return unreadable(file, errno);
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return unreadable(file, errno);
  if (!S_ISREG(opened.st_mode)) return passOver(file, "is not a regular file");
  if (tooLarge(opened.st_size, limit)) return passOver(file, tooLargeWords(limit));

  // One byte more than the limit tells a file that grew since.
  std::string text(limit + 1, '\0');
  std::size_t held = 0;
  while (held < text.size()) {
    const ssize_t got = ::read(fd.get(), text.data() + held, text.size() - held);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return unreadable(file, errno);
    if (got == 0) break;
    held += static_cast<std::size_t>(got);
  }
  if (held > limit) return passOver(file, tooLargeWords(limit));
  text.resize(held);
  return text;
}

}  // namespace vellastra
