#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vellastra {

// A system call that a program never makes once it serves, and why a fault
// must not get to make it.
struct RefusedCall {
  const char* name;
  const char* reason;
};

// The calls the filter refuses with EPERM, in one place. Sanitizer builds
// leave out those their runtime makes after start-up (ptrace, for the leak
// check at exit).
const std::vector<RefusedCall>& refusedSystemCalls();

// Refuses those calls, and new namespaces through clone, on every thread of
// the process with seccomp. No new privileges must be set already. Returns
// what went wrong, if anything.
std::optional<std::string> applySystemCallFilter();

}  // namespace vellastra
