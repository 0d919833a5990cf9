#include "cli/checked_output.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/sessions/file_size_limit_testing.h"

namespace vellastra {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// What a full disk, a closed pipe and a closed standard output do to a write.
TEST(CheckedOutputTest, TheFirstFailureIsKeptAndNothingIsWrittenAfterIt) {
  ::signal(SIGPIPE, SIG_IGN);  // as in kartsync
  struct Case {
    const char* what;
    int (*open)();
    int failure;
  };
  const Case cases[] = {
      {"a full disk", [] { return ::open("/dev/full", O_WRONLY | O_CLOEXEC); }, ENOSPC},
      {"a pipe whose reader has gone",
       [] {
         int ends[2];
         if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
         ::close(ends[0]);
         return ends[1];
       },
       EPIPE},
      {"a closed standard output, held by /dev/null for reading",
       [] { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }, EBADF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CheckedOutput output(c.open());
    EXPECT_EQ(output.failure(), 0);
    EXPECT_FALSE(output.write("one line\n"));
    EXPECT_EQ(output.failure(), c.failure);
    EXPECT_FALSE(output.write("another\n"));
    EXPECT_EQ(output.close(), c.failure);
  }
}

// A failure is said in a sentence on standard error, except for a reader of a
// pipe that has gone: `kartsync list | head -1` is no mistake.
TEST(CheckedOutputTest, AReaderThatWentIsNotSaid) {
  EXPECT_EQ(lostOutputSentence(ENOSPC),
            "kartsync: could not write to standard output: No space left on device.\n");
  EXPECT_EQ(lostOutputSentence(EPIPE), "");
}

// A file that can take only part of the text (a nearly full disk, here a size
// limit) holds that part and nothing written after it, even once there would
// be room again.
TEST(CheckedOutputTest, AFileCutShortGetsNothingMore) {
  const fs::path file =
      fs::temp_directory_path() / ("checked-output-" + std::to_string(::getpid()));
  CheckedOutput output(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  const std::string first(3000, 'a');
  {
    testing::FileSizeLimit full(1000);
    EXPECT_FALSE(output.write(first));
  }
  EXPECT_EQ(output.failure(), EFBIG);
  EXPECT_FALSE(output.write("the rest\n"));
  EXPECT_EQ(output.close(), EFBIG);
  EXPECT_EQ(contents(file), first.substr(0, 1000));
  fs::remove(file);
}

// A descriptor that does not block (a parent made it so) and is full for a
// while loses nothing: the write waits for room.
TEST(CheckedOutputTest, AFullPipeThatDoesNotBlockIsWaitedFor) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
  const std::string text(1 << 20, 'x');  // many times a pipe's buffer
  std::string read;
  std::thread reader([&] {
    const int fd = ends[0];
    ::fcntl(fd, F_SETFL, 0);
    char chunk[4096];
    for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) != 0;) {
      if (got > 0) read.append(chunk, static_cast<std::size_t>(got));
      if (got < 0 && errno != EINTR) break;
    }
    ::close(fd);
  });
  CheckedOutput output(ends[1]);
  EXPECT_TRUE(output.write(text));
  EXPECT_EQ(output.close(), 0);
  reader.join();
  EXPECT_EQ(read.size(), text.size());
  EXPECT_EQ(read, text);
}

}  // namespace
}  // namespace vellastra
