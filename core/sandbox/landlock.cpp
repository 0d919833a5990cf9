/*
 * Turns a policy into a Landlock ruleset and puts it on the threads of the running process.
 * applyLandlock asks the kernel for its ABI, creates a ruleset that handles the rights this ABI
 * knows, adds the path and port rules and restricts the threads last. A handled right is refused
 * wherever no rule grants it, so the rules are the exceptions. The threads are reached by one
 * kernel flag or by a signal, whose handler shares its ruleset and answers with the sender through
 * global atomics. Failures are gathered in the outcome while the work goes on as far as it can.
 */
#include "core/sandbox/landlock.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include "core/base/unique_fd.h"

namespace vellastra {
namespace {

std::string errorText(int code) { return std::generic_category().message(code); }

// The kernel's interface (linux/landlock.h), spelled out here: the headers of
// an older system lack the rights of later ABIs.
constexpr unsigned createRulesetVersion = 1U << 0;
constexpr unsigned restrictSelfThreadSync = 1U << 3;  // ABI 8
constexpr int rulePathBeneath = 1;
constexpr int ruleNetPort = 2;

constexpr std::uint64_t fsExecute = 1ULL << 0;
constexpr std::uint64_t fsWriteFile = 1ULL << 1;
constexpr std::uint64_t fsReadFile = 1ULL << 2;
constexpr std::uint64_t fsReadDir = 1ULL << 3;
constexpr std::uint64_t fsRemoveDir = 1ULL << 4;
constexpr std::uint64_t fsRemoveFile = 1ULL << 5;
constexpr std::uint64_t fsMakeChar = 1ULL << 6;
constexpr std::uint64_t fsMakeDir = 1ULL << 7;
constexpr std::uint64_t fsMakeReg = 1ULL << 8;
constexpr std::uint64_t fsMakeSock = 1ULL << 9;
constexpr std::uint64_t fsMakeFifo = 1ULL << 10;
constexpr std::uint64_t fsMakeBlock = 1ULL << 11;
constexpr std::uint64_t fsMakeSym = 1ULL << 12;
constexpr std::uint64_t fsRefer = 1ULL << 13;                 // ABI 2
constexpr std::uint64_t fsTruncate = 1ULL << 14;              // ABI 3
constexpr std::uint64_t fsIoctlDev = 1ULL << 15;              // ABI 5
constexpr std::uint64_t netBindTcp = 1ULL << 0;               // ABI 4
constexpr std::uint64_t netConnectTcp = 1ULL << 1;            // ABI 4
constexpr std::uint64_t scopeAbstractUnixSocket = 1ULL << 0;  // ABI 6
constexpr std::uint64_t scopeSignal = 1ULL << 1;              // ABI 6

// What a rule on a file, not a folder, may carry.
constexpr std::uint64_t fileRights = fsExecute | fsWriteFile | fsReadFile | fsTruncate | fsIoctlDev;

// The layout has to match the kernel's struct, which grew at its end from ABI to ABI. The size
// handed over with it tells the kernel which fields are there, so their order must stay.
struct RulesetAttributes {
  std::uint64_t handledFs = 0;
  std::uint64_t handledNet = 0;
  std::uint64_t scoped = 0;
};

// Packed as in the kernel's own struct: 12 bytes, with no padding after the descriptor.
struct __attribute__((packed)) PathBeneathAttributes {
  std::uint64_t allowed = 0;
  std::int32_t parentFd = -1;
};

struct NetPortAttributes {
  std::uint64_t allowed = 0;
  std::uint64_t port = 0;
};

// Gives a new descriptor, or -1 with errno set. With a null pointer, size 0 and
// createRulesetVersion it gives the ABI number instead.
long createRuleset(const RulesetAttributes* attributes, std::size_t size, unsigned flags) {
  return ::syscall(SYS_landlock_create_ruleset, attributes, size, flags);
}

long addRule(int ruleset, int type, const void* attributes) {
  return ::syscall(SYS_landlock_add_rule, ruleset, type, attributes, 0U);
}

// With flags 0 this restricts the calling thread alone; threads and processes it starts later
// inherit the restriction, which cannot be taken off again.
long restrictSelf(int ruleset, unsigned flags) {
  return ::syscall(SYS_landlock_restrict_self, ruleset, flags);
}

// Every file-system right the kernel of this ABI knows.
std::uint64_t fsRightsOf(int abi) {
  std::uint64_t rights = fsExecute | fsWriteFile | fsReadFile | fsReadDir | fsRemoveDir |
                         fsRemoveFile | fsMakeChar | fsMakeDir | fsMakeReg | fsMakeSock |
                         fsMakeFifo | fsMakeBlock | fsMakeSym;
  // The kernel refuses a whole ruleset that names a right it does not know, so later rights come
  // in by ABI: ABI 3 gets fsRefer and fsTruncate, but not fsIoctlDev.
  if (abi >= 2) rights |= fsRefer;
  if (abi >= 3) rights |= fsTruncate;
  if (abi >= 5) rights |= fsIoctlDev;
  return rights;
}

// No kind of access grants fsExecute, fsRefer or the making of symbolic links, sockets, pipes and
// device nodes. As fsRightsOf has them handled, they are refused everywhere.
std::uint64_t rightsFor(PathAccess access) {
  switch (access) {
    case PathAccess::readOnly: return fsReadFile | fsReadDir;
    case PathAccess::readWrite:
      return fsReadFile | fsReadDir | fsWriteFile | fsTruncate | fsMakeReg | fsMakeDir |
             fsRemoveFile | fsRemoveDir;
    case PathAccess::device: return fsReadFile | fsWriteFile | fsIoctlDev;
  }
  return 0;
}

// What this ABI leaves to the process, said once in the debug log.
std::vector<std::string> leftOutBy(int abi) {
  std::vector<std::string> leftOut;
  if (abi < 2) leftOut.emplace_back("moving files between folders (ABI 2)");
  if (abi < 3) leftOut.emplace_back("truncating files (ABI 3)");
  if (abi < 4) leftOut.emplace_back("TCP bind and connect (ABI 4)");
  if (abi < 5) leftOut.emplace_back("device ioctls (ABI 5)");
  if (abi < 6) leftOut.emplace_back("signals to and abstract sockets of other processes (ABI 6)");
  // Added whatever the ABI, so leftOut is never empty on a kernel with Landlock.
  leftOut.emplace_back("UDP (the logger's keepalive): Landlock has no rule for it");
  return leftOut;
}

// The signal broadcast: the ruleset, and the threads that have answered.
constexpr std::size_t maxAnswers = 8192;
// A signal handler gets no argument of the sender's choosing, so the ruleset and the answers pass
// through these globals.
std::atomic<int> broadcastRuleset{-1};
std::atomic<std::size_t> answerCount{0};
// Zero marks a slot not written yet; no thread has the id 0.
std::array<std::atomic<long>, maxAnswers> answers;  // the thread id; negative when it failed

// Runs on each other thread: only calls that are safe in a signal handler.
void restrictThisThread(int) {
  // The signal may land between a failed call and the interrupted code's look at errno, so the
  // value is put back at the end.
  const int saved = errno;
  ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
  const long result = restrictSelf(broadcastRuleset.load(), 0);
  const long thread = ::syscall(SYS_gettid);
  // fetch_add gives each thread a slot of its own without a lock. The count rises before the slot
  // is written, so broadcast may meet a counted slot that still holds 0. An answer past the last
  // slot is dropped.
  const std::size_t slot = answerCount.fetch_add(1);
  if (slot < maxAnswers) answers[slot].store(result == 0 ? thread : -thread);
  errno = saved;
}

// The process's threads, from its task folder opened before the sandbox
// came, which then no longer lets a folder of /proc be opened.
std::set<long> threadsIn(DIR* tasks) {
  // Rewinding makes the open folder list its entries afresh, so each call sees the threads started
  // or ended since the one before.
  std::set<long> threads;
  ::rewinddir(tasks);
  while (const dirent* entry = ::readdir(tasks)) {
    // Leaves out "." and ".."; the other names are thread ids.
    if (entry->d_name[0] != '.') threads.insert(std::atol(entry->d_name));
  }
  return threads;
}

// A real-time signal nobody handles, for the broadcast; 0 when none is free.
int freeSignal() {
  for (int number = SIGRTMAX; number >= SIGRTMIN; --number) {
    // A null new action only asks for the current one. With SA_SIGINFO the handler is held in
    // another member, so sa_handler alone would not tell that the signal is free.
    struct sigaction current {};
    if (::sigaction(number, nullptr, &current) == 0 && current.sa_handler == SIG_DFL &&
        (current.sa_flags & SA_SIGINFO) == 0) {
      return number;
    }
  }
  return 0;
}

// Sends the signal to each thread that has not answered, until every thread
// there is has, or `wait` seconds passed. Returns what went wrong, if anything.
std::optional<std::string> broadcast(int ruleset, DIR* tasks, double wait) {
  const int number = freeSignal();
  if (number == 0) return "no free signal to reach the other threads with";
  // Both are set before the first signal goes out, as the handler reads the one and counts up the
  // other.
  broadcastRuleset = ruleset;
  answerCount = 0;
  struct sigaction action {};
  action.sa_handler = restrictThisThread;
  // Lets many system calls the signal interrupts in other threads carry on instead of failing with
  // EINTR.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  ::sigaction(number, &action, nullptr);
  const long self = ::syscall(SYS_gettid);
  const pid_t process = ::getpid();
  std::set<long> signalled;
  std::set<long> answered;
  std::optional<std::string> fault;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(std::max(wait, 0.0));
  for (;;) {
    const std::size_t count = std::min(answerCount.load(), maxAnswers);
    for (std::size_t i = 0; i < count; ++i) {
      const long answer = answers[i].load();
      // A refusal counts as an answer, so the loop does not wait for that thread again. The first
      // refusal is kept, unless the deadline passes later and replaces it.
      if (answer < 0 && !fault) fault = "thread " + std::to_string(-answer) + " refused Landlock";
      if (answer != 0) answered.insert(answer < 0 ? -answer : answer);
    }
    std::vector<long> waiting;
    // Listed anew each round: a thread not yet restricted may have started another, which must be
    // reached too. One that has ended drops out of the list and is no longer waited for.
    for (long thread : threadsIn(tasks)) {
      if (thread != self && !answered.contains(thread)) waiting.push_back(thread);
    }
    if (waiting.empty()) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      fault = std::to_string(waiting.size()) + " thread(s) did not take the signal in time";
      break;
    }
    for (long thread : waiting) {
      // insert tells whether the id is new, so a thread gets the signal once, however many rounds
      // it takes to answer. tgkill names the process as well, so an id since taken over by another
      // process is not hit.
      if (signalled.insert(thread).second) ::syscall(SYS_tgkill, process, thread, number);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // A late answer may still come: its handler stays, and finds no ruleset.
  broadcastRuleset = -1;
  return fault;
}

// Adds one rule for each path that can be opened. A path that fails is noted and the rest go on;
// what it would have granted stays refused.
void addPathRules(int ruleset, const SandboxPolicy& policy, std::uint64_t handled,
                  LandlockOutcome& outcome) {
  for (const PathRule& rule : policy.paths) {
    // O_PATH only names the place, so a file the user may not read can still be named in a rule.
    const UniqueFd fd(::open(rule.path.c_str(), O_PATH | O_CLOEXEC));
    struct stat status {};
    if (!fd || ::fstat(fd.get(), &status) != 0) {
      outcome.missing.push_back(rule.path.string());
      continue;
    }
    PathBeneathAttributes attributes;
    // The kernel refuses a rule with rights the ruleset does not handle, or with folder rights on
    // a file. A readWrite file on ABI 2 thus keeps fsReadFile and fsWriteFile: fsTruncate goes
    // with the first mask, fsReadDir and the making and removing rights with the second.
    attributes.allowed = rightsFor(rule.access) & handled;
    if (!S_ISDIR(status.st_mode)) attributes.allowed &= fileRights;
    attributes.parentFd = fd.get();
    if (addRule(ruleset, rulePathBeneath, &attributes) != 0) {
      outcome.leftOut.push_back("the rule for " + rule.path.string() + ": " + errorText(errno));
    }
  }
}

// Grants `right`, which the ruleset must handle, for each port; a rule that fails is noted and its
// port stays refused.
void addPortRules(int ruleset, const std::vector<PortRule>& rules, std::uint64_t right,
                  LandlockOutcome& outcome) {
  for (const PortRule& rule : rules) {
    const NetPortAttributes attributes{right, rule.port};
    if (addRule(ruleset, ruleNetPort, &attributes) != 0) {
      outcome.leftOut.push_back("the rule for port " + std::to_string(rule.port) + ": " +
                                errorText(errno));
    }
  }
}

// Restricts this thread, and the others with the kernel's flag or the signal.
void restrictEveryThread(int ruleset, ThreadSync sync, double threadWait,
                         LandlockOutcome& outcome) {
  // A kernel that does not know the flag fails the call and changes nothing, so the way by signal
  // below can still start from an unrestricted process.
  if (sync == ThreadSync::best && restrictSelf(ruleset, restrictSelfThreadSync) == 0) {
    outcome.applied = outcome.everyThread = true;
    outcome.threads = "every thread at once, by the kernel";
    return;
  }
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) {
    outcome.leftOut.push_back("all of it: the threads cannot be listed: " + errorText(errno));
    return;
  }
  const std::unique_ptr<DIR, int (*)(DIR*)> closing(tasks, ::closedir);
  // This thread goes first: when the kernel refuses here, no other thread has been touched and
  // `applied` stays false.
  if (restrictSelf(ruleset, 0) != 0) {
    outcome.leftOut.push_back("all of it: " + errorText(errno));
    return;
  }
  // Stays true even if the broadcast falls short, since this thread is restricted by now;
  // everyThread tells the two cases apart.
  outcome.applied = true;
  if (auto fault = broadcast(ruleset, tasks, threadWait)) {
    outcome.threads = "some threads only (" + *fault + ")";
    return;
  }
  outcome.everyThread = true;
  outcome.threads = "every thread, each by a signal";
}

}  // namespace

int landlockAbi() {
  const long abi = createRuleset(nullptr, 0, createRulesetVersion);
  // The call fails where Landlock is not built in or is switched off, and the -1 becomes 0.
  return abi > 0 ? static_cast<int>(abi) : 0;
}

LandlockOutcome applyLandlock(const SandboxPolicy& policy, ThreadSync sync, double threadWait) {
  LandlockOutcome outcome;
  outcome.abi = landlockAbi();
  if (outcome.abi == 0) return outcome;
  outcome.leftOut = leftOutBy(outcome.abi);

  RulesetAttributes attributes;
  attributes.handledFs = fsRightsOf(outcome.abi);
  // The size covers just the fields the ABI has: 8 bytes up to ABI 3, 16 for ABI 4 and 5, and 24
  // from ABI 6.
  std::size_t size = sizeof attributes.handledFs;
  if (outcome.abi >= 4) {
    attributes.handledNet = netBindTcp | netConnectTcp;
    size = offsetof(RulesetAttributes, scoped);
  }
  if (outcome.abi >= 6) {
    attributes.scoped = scopeSignal;
    // The scope holds for all abstract sockets outside the sandbox, with no rule to except a
    // single one, so a policy that needs one has to leave the whole scope off.
    if (policy.othersAbstractSockets) {
      outcome.leftOut.emplace_back("abstract sockets of others: a D-Bus bus is at one");
    } else {
      attributes.scoped |= scopeAbstractUnixSocket;
    }
    size = sizeof attributes;
  }
  const UniqueFd ruleset(static_cast<int>(createRuleset(&attributes, size, 0)));
  if (!ruleset) {
    outcome.leftOut.push_back("all of it: " + errorText(errno));
    return outcome;
  }
  addPathRules(ruleset.get(), policy, attributes.handledFs, outcome);
  // Below ABI 4 the ruleset handles no network rights, and port rules would be refused.
  if (outcome.abi >= 4) {
    addPortRules(ruleset.get(), policy.tcpBind, netBindTcp, outcome);
    addPortRules(ruleset.get(), policy.tcpConnect, netConnectTcp, outcome);
  }
  // Comes after the rules, because a rule added later does not reach threads already restricted.
  restrictEveryThread(ruleset.get(), sync, threadWait, outcome);
  return outcome;
}

}  // namespace vellastra
