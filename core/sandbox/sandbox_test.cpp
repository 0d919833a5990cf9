#include "core/sandbox/sandbox.h"

#include <fcntl.h>
#include <seccomp.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/sandbox/sandboxed_child_testing.h"
#include "e2e/e2e_testing.h"

namespace vellastra {
namespace {

namespace fs = std::filesystem;
using testing::errnoOf;
using testing::exitStatusOf;

// A thread that was already running when the sandbox came is held by it too:
// by the kernel's own flag, and by the signal that kernels without it need.
class ThreadSyncTest : public ::testing::TestWithParam<ThreadSync> {};

TEST_P(ThreadSyncTest, HoldsAThreadThatRanBefore) {
  if (landlockAbi() == 0) GTEST_SKIP() << "this kernel has no Landlock";
  if (GetParam() == ThreadSync::signal && !testing::signalsReachEveryThread) {
    GTEST_SKIP() << "ThreadSanitizer's own thread blocks every signal";
  }
  const testing::ScratchFolder scratch("thread-sync");
  const fs::path secret = scratch.path() / "secret";
  std::ofstream(secret) << "key\n";
  const pid_t child = ::fork();
  if (child == 0) {
    std::atomic<bool> contained{false};
    std::atomic<int> result{-1};
    std::thread earlier([&] {
      while (!contained) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      result = errnoOf(::open(secret.c_str(), O_RDONLY | O_CLOEXEC));
    });
    SandboxOptions options;
    options.threads = GetParam();
    const SandboxReport report = containThisProcess(SandboxPolicy{}, options);
    contained = true;
    earlier.join();
    if (!report.landlock.everyThread) ::_exit(testing::childLacksTheSandbox);
    ::_exit(result);
  }
  EXPECT_EQ(exitStatusOf(child, testing::soon), EACCES);
}

INSTANTIATE_TEST_SUITE_P(BothWays, ThreadSyncTest,
                         ::testing::Values(ThreadSync::best, ThreadSync::signal),
                         [](const ::testing::TestParamInfo<ThreadSync>& each) {
                           return each.param == ThreadSync::best ? "Best" : "Signal";
                         });

// A kernel without Landlock is no error: the filter still holds.
TEST(SandboxWithoutLandlockTest, TheFilterStillHolds) {
  const pid_t child = ::fork();
  if (child == 0) {
    // As a kernel built without Landlock answers.
    scmp_filter_ctx noLandlock = seccomp_init(SCMP_ACT_ALLOW);
    seccomp_rule_add(noLandlock, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(landlock_create_ruleset), 0);
    if (seccomp_load(noLandlock) != 0) ::_exit(testing::childLacksTheSandbox);
    seccomp_release(noLandlock);
    const SandboxReport report = containThisProcess(SandboxPolicy{});
    if (report.landlock.abi != 0 || report.landlock.applied || report.filterFault) ::_exit(1);
    if (describeSandbox(report).find("this kernel has no Landlock") != 0) ::_exit(2);
    char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
    ::_exit(errnoOf(::execve("/bin/true", argv, environ)));
  }
  EXPECT_EQ(exitStatusOf(child, testing::soon), EPERM);
}

// Buses by their address: a socket's path is noted, a TCP port may be
// connected to, and an abstract address keeps others' abstract sockets open.
TEST(SandboxPolicyTest, BusAddressesOfEachKind) {
  SandboxPlaces places;
  places.busAddresses = {"unix:path=/run/user/1000/b%2cus,guid=1;tcp:host=127.0.0.1,port=4711",
                         "unix:abstract=/tmp/dbus-x"};
  const SandboxPolicy policy = sandboxPolicy(places);
  ASSERT_EQ(policy.busSockets.size(), 1u);
  EXPECT_EQ(policy.busSockets.front(), "/run/user/1000/b,us");
  ASSERT_EQ(policy.tcpConnect.size(), 1u);
  EXPECT_EQ(policy.tcpConnect.front().port, 4711);
  EXPECT_TRUE(policy.othersAbstractSockets);
  EXPECT_FALSE(sandboxPolicy(SandboxPlaces{}).othersAbstractSockets);
}

// Once, at debug level: what this kernel applied and what it left out.
TEST(SandboxReportTest, SaysWhatWasLeftOut) {
  SandboxReport report;
  report.noNewPrivileges = true;
  EXPECT_EQ(describeSandbox(report),
            "this kernel has no Landlock; system call filter on every thread");
  report.landlock.abi = 2;
  report.landlock.applied = report.landlock.everyThread = true;
  report.landlock.threads = "every thread, each by a signal";
  report.landlock.leftOut = {"TCP bind and connect (ABI 4)"};
  report.filterFault = "loading it: Invalid argument";
  EXPECT_EQ(describeSandbox(report),
            "Landlock ABI 2 on every thread, each by a signal; left out: TCP bind and connect (ABI "
            "4); no system call filter (loading it: Invalid argument)");
}

}  // namespace
}  // namespace vellastra
