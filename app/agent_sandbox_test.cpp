#include "app/agent_sandbox.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/bridge/bridge_server.h"
#include "core/gate/logger_gate.h"
#include "core/link/loopback_ports_testing.h"
#include "core/sandbox/sandboxed_child_testing.h"
#include "core/sandbox/system_call_filter.h"
#include "core/sessions/session_saver.h"
#include "core/wifi/logger_wifi.h"
#include "e2e/e2e_testing.h"
#include "sim/forked_simulator_testing.h"
#include "sim/session_generator.h"

namespace vellastra {
namespace {

namespace fs = std::filesystem;
using testing::errnoInSandbox;
using testing::errnoOf;

int connectTo(std::uint16_t port) {
  const UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return errnoOf(::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address));
}

int bindTo(std::uint16_t port) {
  const UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return errnoOf(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address));
}

int openFile(const fs::path& file, int flags) {
  const int fd = ::open(file.c_str(), flags | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

bool filterRefuses(std::string_view call) {
  const auto& calls = refusedSystemCalls();
  return std::any_of(calls.begin(), calls.end(),
                     [&](const RefusedCall& c) { return c.name == call; });
}

// An abstract socket that another process listens on.
sockaddr_un abstractAddress(const std::string& name) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  name.copy(address.sun_path + 1, sizeof address.sun_path - 2);
  return address;
}

// Headless mode's sandbox, with a scratch home that holds a key it must never
// read, a simulated logger and a folder for --save-new-to.
class AgentSandboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_.path() / ".ssh");
    std::ofstream(home_.path() / ".ssh" / "id_ed25519") << "-----BEGIN OPENSSH PRIVATE KEY-----\n";
    ::setenv("HOME", home_.path().c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    config_.deviceHost = "127.0.0.1";
    config_.tcpPort = logger_.tcpPort();
    config_.keepalivePort = logger_.udpPort();
    config_.retryDelay = 0.05;
    commandLine_.headless = true;
    commandLine_.saveFolder = "~/sessions";
  }

  SandboxPlaces places() const { return headlessSandboxPlaces(commandLine_, config_, bridgePort_); }
  fs::path sessions() const { return home_.path() / "sessions"; }

  testing::ScratchFolder home_{"sandbox-home"};
  sim::ForkedSimulator logger_{sim::generateSessions(1, 3)};
  LinkConfig config_;
  CommandLine commandLine_;
  std::uint16_t bridgePort_ = freeLoopbackPort();
};

// What the agent is refused; each case forks its own child.
struct RefusedCase {
  const char* name;
  int minimumAbi;  // of Landlock; 0 when the system call filter refuses it alone
  std::function<int(const fs::path& home, std::uint16_t otherPort, const sockaddr_un& outside)>
      attempt;
};

void PrintTo(const RefusedCase& refused, std::ostream* out) { *out << refused.name; }

class AgentSandboxRefusalTest : public AgentSandboxTest,
                                public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(AgentSandboxRefusalTest, IsRefused) {
  const RefusedCase& refused = GetParam();
  if (landlockAbi() < refused.minimumAbi) {
    GTEST_SKIP() << refused.name << " needs Landlock ABI " << refused.minimumAbi
                 << "; this kernel has " << landlockAbi();
  }
  LoopbackPort other;
  ASSERT_TRUE(other.listen(1));
  const UniqueFd abstract(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_un outside = abstractAddress("vellastra-test-" + std::to_string(::getpid()));
  ASSERT_EQ(::bind(abstract.get(), reinterpret_cast<const sockaddr*>(&outside), sizeof outside), 0);
  ASSERT_EQ(::listen(abstract.get(), 1), 0);
  const int error = errnoInSandbox(
      places(), [&] { return refused.attempt(home_.path(), other.port(), outside); });
  EXPECT_TRUE(error == EACCES || error == EPERM) << (error > 0    ? std::strerror(error)
                                                     : error == 0 ? "allowed"
                                                                  : "the child failed");
}

INSTANTIATE_TEST_SUITE_P(
    EachRule, AgentSandboxRefusalTest,
    ::testing::Values(
        RefusedCase{"ReadingAKeyOutsideTheAllowedSet", 1,
                    [](const fs::path& home, auto, auto&) {
                      return openFile(home / ".ssh" / "id_ed25519", O_RDONLY);
                    }},
        RefusedCase{"WritingOutsideTheSessionFolder", 1,
                    [](const fs::path& home, auto, auto&) {
                      return openFile(home / ".bashrc", O_WRONLY | O_CREAT);
                    }},
        RefusedCase{"StartingAProgram", 0,
                    [](auto&, auto, auto&) {
                      char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
                      return errnoOf(::execve("/bin/true", argv, environ));
                    }},
        // Landlock alone where the filter lets ptrace through (the leak check's build).
        RefusedCase{"TracingItsParent", filterRefuses("ptrace") ? 0 : 1,
                    [](auto&, auto, auto&) {
                      // Seized rather than attached: allowed, it leaves the test running.
                      return errnoOf(::ptrace(PTRACE_SEIZE, ::getppid(), nullptr, nullptr));
                    }},
        RefusedCase{"MakingAUserNamespace", 0,
                    [](auto&, auto, auto&) { return errnoOf(::unshare(CLONE_NEWUSER)); }},
        RefusedCase{"MakingAUserNamespaceThroughClone", 0,
                    [](auto&, auto, auto&) {
                      const long child = ::syscall(SYS_clone, CLONE_NEWUSER | SIGCHLD, 0, 0, 0, 0);
                      if (child == 0) ::_exit(0);  // allowed: the copy leaves at once
                      if (child > 0) ::waitpid(static_cast<pid_t>(child), nullptr, 0);
                      return errnoOf(child);
                    }},
        RefusedCase{"ConnectingToAnotherLoopbackPort", 4,
                    [](auto&, std::uint16_t otherPort, auto&) { return connectTo(otherPort); }},
        RefusedCase{"BindingAnotherPort", 4,
                    [](auto&, auto, auto&) { return bindTo(freeLoopbackPort()); }},
        RefusedCase{"SignallingAnotherProcess", 6,
                    [](auto&, auto, auto&) { return errnoOf(::kill(::getppid(), SIGCONT)); }},
        RefusedCase{"ReachingAnAbstractSocketOfAnotherProcess", 6,
                    [](auto&, auto, const sockaddr_un& outside) {
                      const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
                      return errnoOf(::connect(
                          fd.get(), reinterpret_cast<const sockaddr*>(&outside), sizeof outside));
                    }}),
    [](const ::testing::TestParamInfo<RefusedCase>& each) { return each.param.name; });

// What it does keep: saving a session from the logger into its folder.
TEST_F(AgentSandboxTest, ReachesTheLoggerAndSavesASession) {
  const int error = errnoInSandbox(places(), [&] {
    MyChron client(config_);
    SaveObserver observer;
    SaveTally tally;
    SessionSaver(client, SessionFolder(sessions()), observer).saveNew(tally);
    return tally.saved.size() == 1 ? 0 : EIO;
  });
  EXPECT_EQ(error, 0);
  EXPECT_EQ(std::distance(fs::directory_iterator(sessions()), fs::directory_iterator()), 1);
}

// --join-when-seen without a folder: each visit saves into the session
// folder and keeps the way back in the private folder, and writes nothing
// else there.
TEST_F(AgentSandboxTest, JoiningWhenSeenSavesAndKeepsTheWayBack) {
  const fs::path runtime = home_.path() / "runtime";
  fs::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  commandLine_.saveFolder.reset();
  commandLine_.joinWhenSeen = true;
  const SandboxPlaces joining = places();

  EXPECT_EQ(errnoInSandbox(joining,
                           [&] {
                             MyChron client(config_);
                             SaveObserver observer;
                             SaveTally tally;
                             const SessionFolder folder(standardSessionFolderPath());
                             SessionSaver(client, folder, observer).saveNew(tally);
                             if (tally.saved.size() != 1) return EIO;
                             const auto file = wifiReturnFile();
                             if (!file) return ENOENT;
                             try {
                               keepWifiReturn({"/dev/1", "AiM-MYC5-4711", "/settings/7",
                                               "/settings/1", "Home Wi-Fi"},
                                              *file);
                             } catch (const fs::filesystem_error& error) {
                               return error.code().value();
                             }
                             return keptWifiReturn(*file) ? 0 : EIO;
                           }),
            0);
  if (landlockAbi() > 0) {
    EXPECT_EQ(
        errnoInSandbox(joining, [&] { return openFile(runtime / "beside", O_WRONLY | O_CREAT); }),
        EACCES);
  }
  ::unsetenv("XDG_RUNTIME_DIR");
}

// The bridge enters the sandbox once it listens, and answers from inside it.
TEST_F(AgentSandboxTest, TheBridgeAnswersFromInsideTheSandbox) {
  const pid_t agent = ::fork();
  if (agent == 0) {
    auto server =
        std::make_shared<BridgeServer>(bridgePort_, std::make_shared<LoggerGate>(config_));
    server->beforeServing = [&] { enterSandbox(places()); };
    try {
      server->run();
    } catch (...) {
    }
    ::_exit(1);
  }
  std::string reply;
  const auto deadline = std::chrono::steady_clock::now() + testing::soon;
  while (reply.empty() && std::chrono::steady_clock::now() < deadline) {
    reply = testing::pageGet(bridgePort_, "/status", 10);
    if (reply.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(agent, SIGKILL);
  testing::exitStatusOf(agent, testing::soon);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200")) << reply;
}

}  // namespace
}  // namespace vellastra
