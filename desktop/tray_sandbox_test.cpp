/*
 * Tries single file and socket operations inside the tray application's sandbox and checks which
 * are let through. SetUp lays out a scratch home and describes it in a TrayStartup,
 * traySandboxPlaces turns that into the permitted places, and errnoInSandbox runs one attempt in a
 * child under them and hands back its error, 0 for success. Each row of the table becomes a test
 * of its own. The bus test stands apart, as it needs a listening socket outside the sandbox and a
 * newer Landlock.
 */
#include "desktop/tray_sandbox.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "core/base/log.h"
#include "core/base/unique_fd.h"
#include "core/sandbox/sandboxed_child_testing.h"
#include "e2e/e2e_testing.h"

namespace vellastra {
namespace {

namespace fs = std::filesystem;
using testing::errnoInSandbox;
using testing::errnoOf;

// Returns 0 or the errno of the step that failed. The file is created if need be, but its folder
// must exist: ENOENT would satisfy neither the allowed nor the refused cases.
int writeFile(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  // Taken before the close, which could overwrite errno.
  const int error = errnoOf(::write(fd, "x", 1));
  ::close(fd);
  return error;
}

// The attempt runs in the sandboxed child, so it reports through its return value, 0 or an errno,
// and not through test macros.
struct TrayCase {
  const char* name;
  bool allowed;
  std::function<int(const TrayStartup&)> attempt;
};

// GoogleTest finds this by its name and argument type; without it, a failure would print the
// struct's raw bytes.
void PrintTo(const TrayCase& each, std::ostream* out) { *out << each.name; }

// The tray application's sandbox, from what it resolves at start-up in a
// scratch home.
class TraySandboxTest : public ::testing::TestWithParam<TrayCase> {
 protected:
  void SetUp() override {
    const fs::path home = home_.path();
    // The key and the autostart folder really exist, so that a refusal comes from the sandbox and
    // not from a missing path.
    fs::create_directories(home / ".ssh");
    std::ofstream(home / ".ssh" / "id_ed25519") << "key\n";
    fs::create_directories(home / ".config" / "autostart");
    fs::create_directories(home / "runtime" / "vellastra" / "icons");
    std::ofstream(home / "runtime" / "vellastra.lock") << "1\n";
    ::setenv("HOME", home.c_str(), 1);
    startup_.locations = DesktopLocations::of({}, home, "/usr/bin/vellastra");
    startup_.settingsFolder = home / ".config" / "Vellastra";
    startup_.privateFiles = home / "runtime";
    // The session bus's address stays empty, so traySandboxPlaces falls back to the "bus" socket
    // in this folder.
    startup_.runtimeFolder = (home / "runtime").string();
    config_.tcpPort = 2000;
  }

  testing::ScratchFolder home_{"tray-sandbox-home"};
  TrayStartup startup_;
  LinkConfig config_;
};

TEST_P(TraySandboxTest, KeepsWhatTheTrayUsesOnly) {
  if (landlockAbi() == 0) GTEST_SKIP() << "this kernel has no Landlock";
  const TrayCase& tried = GetParam();
  // A process cannot lift Landlock's limits once it has taken them on, so the attempt runs in a
  // child; otherwise they would bind every later test.
  const int error = errnoInSandbox(traySandboxPlaces(startup_, config_, 47815),
                                   [&] { return tried.attempt(startup_); });
  if (tried.allowed) {
    EXPECT_EQ(error, 0) << (error > 0 ? std::strerror(error) : "the child failed");
  } else {
    // Only these two errors count as a refusal. Any other, such as ENOENT, means the attempt
    // failed for a different reason and proves nothing about the sandbox.
    EXPECT_TRUE(error == EACCES || error == EPERM) << (error > 0    ? std::strerror(error)
                                                       : error == 0 ? "allowed"
                                                                    : "the child failed");
  }
}

INSTANTIATE_TEST_SUITE_P(
    EachPlace, TraySandboxTest,
    ::testing::Values(
        TrayCase{"WritesTheLog", true,
                 [](const TrayStartup& startup) {
                   // The line is read back to see that it reached the file. Only its end is
                   // compared, and EIO stands for a missing or different line.
                   Log::logToFile(startup.locations.logFile, 1 << 20);
                   Log::info("app", "a line");
                   std::ifstream in(startup.locations.logFile);
                   std::string line;
                   return std::getline(in, line) && line.ends_with("[app] a line") ? 0 : EIO;
                 }},
        TrayCase{"WritesItsSettings", true,
                 [](const TrayStartup& startup) {
                   return writeFile(*startup.settingsFolder / "Vellastra.conf");
                 }},
        TrayCase{"WritesItsIconsAndLock", true,
                 [](const TrayStartup& startup) {
                   const fs::path own = *startup.privateFiles;
                   // The lock is tried only once the icon is written, so the first failure is the
                   // one reported.
                   const int icon = writeFile(own / "vellastra" / "icons" / "icon.svg");
                   return icon != 0 ? icon : writeFile(own / "vellastra.lock");
                 }},
        TrayCase{"SavesIntoTheSessionFolder", true,
                 [](const TrayStartup& startup) {
                   return writeFile(startup.locations.sessionFolder / "a_0001.xrz");
                 }},
        TrayCase{"ReadsTheFonts", true,
                 [](const TrayStartup&) {
                   return errnoOf(::open("/usr/share", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                 }},
        TrayCase{"NeverWritesAnAutostartEntry", false,
                 [](const TrayStartup& startup) {
                   // A sibling of the settings folder: letting in .config/Vellastra must not open
                   // the rest of .config.
                   return writeFile(startup.locations.autostartFile.parent_path() / "evil.desktop");
                 }},
        TrayCase{"NeverReadsAKey", false,
                 [](const TrayStartup& startup) {
                   // The sandbox is told the home folder, yet a file elsewhere in it must stay
                   // unreadable.
                   return errnoOf(::open((startup.locations.home / ".ssh" / "id_ed25519").c_str(),
                                         O_RDONLY | O_CLOEXEC));
                 }},
        TrayCase{
            "NeverWritesElsewhereInTheRuntimeFolder", false,
            [](const TrayStartup& startup) { return writeFile(*startup.privateFiles / "bus"); }}),
    [](const ::testing::TestParamInfo<TrayCase>& each) { return each.param.name; });

// A session bus at an abstract address is outside the sandbox: reaching it
// again after a lost connection must still work.
TEST(TraySandboxBusTest, ABusAtAnAbstractAddressStaysReachable) {
  if (landlockAbi() < 6) GTEST_SKIP() << "abstract sockets are scoped from Landlock ABI 6 on";
  // Abstract names are shared beyond this process, so the process id keeps parallel runs apart.
  const std::string name = "vellastra-test-bus-" + std::to_string(::getpid());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // An abstract address starts with a zero byte, already there from the initializer, so the name
  // goes in from index 1.
  name.copy(address.sun_path + 1, sizeof address.sun_path - 2);
  // Every byte within the length belongs to an abstract name, so trailing zeros must not be
  // counted. For process 123 the name has 22 characters, and the length is 2 + 1 + 22 = 25 on
  // Linux.
  const socklen_t length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  const UniqueFd bus(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_EQ(::bind(bus.get(), reinterpret_cast<const sockaddr*>(&address), length), 0);
  // A connection completes once it is queued here, so nothing has to accept it.
  ASSERT_EQ(::listen(bus.get(), 1), 0);
  TrayStartup startup;
  // In a D-Bus address the comma ends the name and starts the next key; traySandboxPlaces hands
  // the string on whole.
  startup.sessionBus = "unix:abstract=" + name + ",guid=0123";
  const int error = errnoInSandbox(traySandboxPlaces(startup, LinkConfig(), 47815), [&] {
    const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // The socket is new and made inside the sandbox, as it would be after a lost connection.
    return errnoOf(::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), length));
  });
  EXPECT_EQ(error, 0) << (error > 0 ? std::strerror(error) : "the child failed");
}

}  // namespace
}  // namespace vellastra
