#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/sandbox/landlock.h"
#include "core/sandbox/sandbox_policy.h"

namespace vellastra {

// How a program contains itself once start-up is done: no new privileges,
// then the system call filter, then Landlock as far as the kernel has it,
// each on every thread. Applied once; what a fault in the bridge could then
// reach is what the policy names.
struct SandboxOptions {
  ThreadSync threads = ThreadSync::best;
  double threadWait = 2.0;  // for the threads to take the signal
};

struct SandboxReport {
  bool noNewPrivileges = false;
  LandlockOutcome landlock;
  std::optional<std::string> filterFault;  // the filter could not be applied
};

SandboxReport containThisProcess(const SandboxPolicy& policy, SandboxOptions options = {});

// What was applied and what was left out, for one debug line of the log.
std::string describeSandbox(const SandboxReport& report);

// Makes the folders the program writes in (sessions, log, settings) that are
// not there yet, so that the sandbox can let them in: a rule needs a folder
// that is there. One that cannot be made stays out; its first write then
// fails as it would have.
void makeWritableFolders(const SandboxPlaces& places);

// Makes those folders, contains the process in the policy of `places`
// and logs the outcome: once at debug level, and a warning when a part that
// the kernel has could not be applied.
void enterSandbox(const SandboxPlaces& places);

// The sandbox of one process, entered the first time it is asked for, and
// never when the program was started with --no-sandbox.
class SandboxOnce {
 public:
  explicit SandboxOnce(bool wanted) : wanted_(wanted) {}
  // `places` is called only when the sandbox is entered now.
  void enter(const std::function<SandboxPlaces()>& places);

 private:
  bool wanted_;
  bool entered_ = false;
};

// What a program run with --no-sandbox says on standard error.
std::string unprotectedNote(std::string_view program);

}  // namespace vellastra
