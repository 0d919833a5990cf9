/*
 * Builds and loads the seccomp filter that holds the process while it serves. What no rule names
 * stays allowed: addRules walks the table of refusedSystemCalls, then adds rules for clone and
 * clone3, which need more than a name. applySystemCallFilter makes the context, asks for thread
 * synchronisation, has the rules added and loads the result last, so a fault while preparing it
 * leaves the process as it was. Faults come back as text; an empty optional means that the filter
 * is in force.
 */
#include "core/sandbox/system_call_filter.h"

#include <sched.h>
#include <seccomp.h>

#include <cerrno>
#include <system_error>

namespace vellastra {
namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELLASTRA_LEAK_CHECK_AT_EXIT
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(VELLASTRA_LEAK_CHECK_AT_EXIT)
// LeakSanitizer stops the threads with ptrace when the process exits.
constexpr bool leakCheckAtExit = true;
#else
// No leak check needs ptrace in this build, so refusedSystemCalls lists it too.
constexpr bool leakCheckAtExit = false;
#endif

// Takes a positive errno value. libseccomp returns faults as negative ones, hence the -fault of
// the callers: a return of -22 is looked up as 22, EINVAL.
std::string errorText(int code) { return std::generic_category().message(code); }

// clone's flags for new namespaces: a new user namespace grants every
// capability inside it, and a new one of the others needs one. (A new time
// namespace only comes through unshare and clone3.)
constexpr unsigned long namespaceFlags[] = {CLONE_NEWNS,  CLONE_NEWCGROUP, CLONE_NEWUTS,
                                            CLONE_NEWIPC, CLONE_NEWUSER,   CLONE_NEWPID,
                                            CLONE_NEWNET};

// Owns the libseccomp context, so that each early return in applySystemCallFilter releases it. A
// filter already loaded lives on in the kernel and does not depend on this object.
struct FilterContext {
  scmp_filter_ctx context = seccomp_init(SCMP_ACT_ALLOW);
  ~FilterContext() { seccomp_release(context); }
};

// Stops at the first fault and says which rule it struck. clone3 answers ENOSYS and not EPERM
// because the C library takes only the former as a reason to try clone; with EPERM, starting a
// thread could fail.
std::optional<std::string> addRules(scmp_filter_ctx context) {
  for (const RefusedCall& call : refusedSystemCalls()) {
    const int number = seccomp_syscall_resolve_name(call.name);
    // A name the installed libseccomp does not know is passed over, so an older library gives a
    // shorter filter instead of a fault.
    if (number == __NR_SCMP_ERROR) continue;  // not on this architecture
    if (const int fault = seccomp_rule_add(context, SCMP_ACT_ERRNO(EPERM), number, 0)) {
      return std::string("refusing ") + call.name + ": " + errorText(-fault);
    }
  }
  // One rule per flag, since the rules of one call are alternatives: a single flag is enough to
  // refuse it. One mask of all seven would match only a clone that asks for all of them at once.
  for (unsigned long flag : namespaceFlags) {
    // clone's first argument, its flags, has this one among them.
    const scmp_arg_cmp hasFlag{0, SCMP_CMP_MASKED_EQ, flag, flag};
    // For CLONE_NEWUSER, 0x10000000, the rule matches when that bit is set in the flags. An
    // ordinary new thread sets none of these bits and passes.
    if (const int fault =
            seccomp_rule_add_array(context, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(clone), 1, &hasFlag)) {
      return "refusing new namespaces: " + errorText(-fault);
    }
  }
  // clone3 passes its flags in memory, where no filter can look: the C
  // library then falls back to clone, whose flags the rules above see.
  if (const int fault = seccomp_rule_add(context, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0)) {
    return "refusing clone3: " + errorText(-fault);
  }
  return std::nullopt;
}

}  // namespace

const std::vector<RefusedCall>& refusedSystemCalls() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::vector<RefusedCall> calls = [] {
    std::vector<RefusedCall> list = {
        {"execve",
         "starts another program, which no sandbox holds; whatever starts one is "
         "started before, or asked for over D-Bus"},
        {"execveat", "the same as execve"},
        {"process_vm_readv", "reads another process's memory"},
        {"process_vm_writev", "writes another process's memory"},
        {"pidfd_getfd", "takes a descriptor out of another process"},
        {"mount", "changes what the file system shows"},
        {"umount2", "changes what the file system shows"},
        {"pivot_root", "changes what the file system shows"},
        {"chroot", "changes what the file system shows"},
        {"fsopen", "the new mount interface"},
        {"fsconfig", "the new mount interface"},
        {"fsmount", "the new mount interface"},
        {"fspick", "the new mount interface"},
        {"open_tree", "the new mount interface"},
        {"move_mount", "the new mount interface"},
        {"mount_setattr", "the new mount interface"},
        {"unshare", "new namespaces: a user namespace grants every capability inside it"},
        {"setns", "enters another process's namespaces"},
        {"open_by_handle_at", "opens a file by its handle, past every path rule"},
        {"name_to_handle_at", "the handles open_by_handle_at takes"},
        {"kexec_load", "loads a new kernel"},
        {"kexec_file_load", "loads a new kernel"},
        {"reboot", "restarts the machine"},
        {"init_module", "loads code into the kernel"},
        {"finit_module", "loads code into the kernel"},
        {"delete_module", "unloads a part of the kernel"},
        {"bpf", "loads programs into the kernel"},
        {"perf_event_open",
         "watches the kernel and other processes; a frequent way into the "
         "kernel"},
        {"userfaultfd", "holds the kernel up at will, a common tool of kernel exploits"},
        {"io_uring_setup", "makes system calls out of this filter's sight"},
        {"io_uring_enter", "makes system calls out of this filter's sight"},
        {"io_uring_register", "makes system calls out of this filter's sight"},
        {"keyctl", "the kernel's key rings, which hold other programs' secrets"},
        {"add_key", "the kernel's key rings"},
        {"request_key", "the kernel's key rings"},
        {"personality",
         "changes how the kernel runs the process, such as without address "
         "randomisation"},
        {"modify_ldt", "the processor's segment tables, an old way into the kernel"},
        {"iopl", "the hardware's I/O ports"},
        {"ioperm", "the hardware's I/O ports"},
        {"swapon", "the system's swap space"},
        {"swapoff", "the system's swap space"},
        {"acct", "the system's process accounting"},
        {"quotactl", "the file systems' quotas"},
        {"quotactl_fd", "the file systems' quotas"},
        {"lookup_dcookie", "the kernel's profiling cookies"},
        {"syslog", "the kernel's log"},
        {"settimeofday", "the system clock"},
        {"clock_settime", "the system clock"},
        {"clock_adjtime", "the system clock"},
        {"adjtimex", "the system clock"},
        {"sethostname", "the machine's name"},
        {"setdomainname", "the machine's name"},
        {"vhangup", "hangs up the terminal"},
    };
    if (!leakCheckAtExit) {
      // Index 2 is right after execve and execveat. The place matters only to a reader, since each
      // entry becomes a rule of its own.
      list.insert(list.begin() + 2, {"ptrace",
                                     "reads and changes other processes' memory and "
                                     "registers"});
    }
    return list;
  }();
  return calls;
}

std::optional<std::string> applySystemCallFilter() {
  FilterContext filter;
  if (filter.context == nullptr) return "no filter could be made";
  // Every thread, and no new privileges for any.
  if (const int fault = seccomp_attr_set(filter.context, SCMP_FLTATR_CTL_TSYNC, 1)) {
    return "every thread: " + errorText(-fault);
  }
  if (auto fault = addRules(filter.context)) return fault;
  // From here the rules bind. The kernel has no way to take a loaded filter off again, and threads
  // and children started later inherit it.
  if (const int fault = seccomp_load(filter.context)) return "loading it: " + errorText(-fault);
  return std::nullopt;
}

}  // namespace vellastra
