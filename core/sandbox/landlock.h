#pragma once

#include <string>
#include <vector>

#include "core/sandbox/sandbox_policy.h"

namespace vellastra {

// How a process with threads already running restricts all of them.
enum class ThreadSync {
  // The kernel's own flag where it has one (Landlock ABI 8), else a signal
  // to each other thread.
  best,
  // Always the signal, as on kernels without the flag (for tests).
  signal,
};

struct LandlockOutcome {
  int abi = 0;  // the kernel's Landlock ABI; 0 without Landlock
  bool applied = false;
  bool everyThread = false;          // no thread was left as it was
  std::string threads;               // how the threads were restricted
  std::vector<std::string> leftOut;  // what this kernel cannot refuse, or could not be set
  std::vector<std::string> missing;  // paths of rules that are not there
};

// The kernel's Landlock ABI version; 0 when it has no Landlock or has it off.
int landlockAbi();

// Restricts every thread of the process to `policy`: files and folders, TCP
// ports from ABI 4, signals to and abstract sockets of other processes from
// ABI 6, each as far as the kernel's ABI goes. No new privileges must be set
// already. Never throws; a kernel without Landlock gives `applied` false.
LandlockOutcome applyLandlock(const SandboxPolicy& policy, ThreadSync sync = ThreadSync::best,
                              double threadWait = 2.0);

}  // namespace vellastra
