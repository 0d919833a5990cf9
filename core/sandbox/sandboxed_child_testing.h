#pragma once

// For the sandbox's tests: actions tried in a child process that has entered
// a program's sandbox, and a simulator in a process of its own.
//
// Each forks while the test process has one thread, so that the child may
// start threads of its own (ThreadSanitizer insists on it).

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>

#include "core/sandbox/landlock.h"
#include "core/sandbox/sandbox.h"

namespace vellastra::testing {

// What a child's action ended with: 0 when it was allowed, else its errno.
inline constexpr int childDidNotEnd = -1;
inline constexpr int childLacksTheSandbox = 254;

// ThreadSanitizer's own thread blocks every signal: on a kernel without
// Landlock's thread sync nothing restricts it, and that is all a
// ThreadSanitizer build may lack.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool signalsReachEveryThread = false;
#else
inline constexpr bool signalsReachEveryThread = true;
#endif

// Waits for `pid` to end within `limit`; its exit status, or childDidNotEnd
// (it is then killed).
inline int exitStatusOf(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : childDidNotEnd;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return childDidNotEnd;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Runs `action` in a child that first enters the sandbox of `places`, as a
// program does (enterSandbox), and returns the errno the action gave back: 0
// when it was allowed. childLacksTheSandbox when Landlock, which this kernel
// has, was not applied on every thread.
inline int errnoInSandbox(const SandboxPlaces& places, const std::function<int()>& action,
                          std::chrono::milliseconds limit = std::chrono::milliseconds(60000)) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    makeWritableFolders(places);
    const SandboxReport report = containThisProcess(sandboxPolicy(places));
    if (report.landlock.abi > 0 && !report.landlock.applied) ::_exit(childLacksTheSandbox);
    if (signalsReachEveryThread && report.landlock.abi > 0 && !report.landlock.everyThread) {
      ::_exit(childLacksTheSandbox);
    }
    if (report.filterFault) ::_exit(childLacksTheSandbox);
    ::_exit(action());
  }
  return exitStatusOf(pid, limit);
}

// The errno of a call that returned -1, or 0.
inline int errnoOf(long result) { return result < 0 ? errno : 0; }

}  // namespace vellastra::testing
