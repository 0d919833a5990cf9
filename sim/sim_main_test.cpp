// The executable as tests and developers run it: the first stdout line names
// the ports, and a signal ends it at once.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "sim/test_peer_testing.h"

extern char** environ;

namespace vellastra::sim {
namespace {

// A started child and the read end of its stdout. The test has to reap the one with waitFor and
// close the other.
struct Process {
  pid_t pid = -1;
  int output = -1;
};

Process spawn(std::vector<std::string> arguments) {
  // posix_spawn does not search PATH, so the first argument serves as both the file to run and the
  // program's name.
  arguments.insert(arguments.begin(), VELLASTRA_SIM_EXECUTABLE);
  int pipeEnds[2];
  EXPECT_EQ(::pipe(pipeEnds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // These actions run in the child, in this order: stdout becomes the pipe's write end, then the
  // child's copy of the read end is closed.
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  // The pointers lead into `arguments`, which must not change until the spawn is done.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  Process process;
  EXPECT_EQ(posix_spawn(&process.pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  // The parent also gives up its write end; while it held one, readLine would not see end of file
  // after the child exits.
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeEnds[1]);
  process.output = pipeEnds[0];
  return process;
}

// Takes one byte at a time so that nothing after the newline is consumed. At end of file or at the
// deadline it returns what it has, perhaps an empty string.
std::string readLine(int fd, double seconds) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  char c;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0) continue;
    if (::read(fd, &c, 1) != 1 || c == '\n') break;
    line += c;
  }
  return line;
}

// The exit status, or -1 when it does not end in time (it is then killed).
int waitFor(pid_t pid, double seconds) {
  // waitpid has no timeout, so it is asked every 10 ms without blocking. A child ended by a signal
  // gives -2, which keeps it apart from an exit status. After the deadline the killed child is
  // still reaped, so no zombie stays behind.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

TEST(SimMain, NamesItsPortsServesAndEndsOnASignal) {
  Process process = spawn({"--tcp-port", "0", "--udp-port", "0", "--sizes", "4096", "-q"});
  const std::string line = readLine(process.output, 20.0);
  unsigned tcp = 0;
  unsigned udp = 0;
  char end = 0;
  // The trailing %c must find nothing: two conversions mean the line ends with the UDP port, three
  // that text follows it.
  ASSERT_EQ(std::sscanf(line.c_str(), "sim: tcp 127.0.0.1:%u udp 127.0.0.1:%u%c", &tcp, &udp, &end),
            2)
      << line;
  // sscanf accepts leading zeros and extra spaces, so the line is rebuilt from the numbers and
  // compared exactly.
  ASSERT_EQ(line,
            "sim: tcp 127.0.0.1:" + std::to_string(tcp) + " udp 127.0.0.1:" + std::to_string(udp));
  testing::TestPeer peer(static_cast<std::uint16_t>(tcp));
  // Talking to both reported ports shows that they are the ones really served. The peer is still
  // connected when the signal is sent, so the exit also has to end a connection in progress.
  EXPECT_EQ(peer.exchange(testing::helloRequest())[5], 0x09);
  EXPECT_TRUE(testing::keepalive(static_cast<std::uint16_t>(udp), 2.0));
  ::kill(process.pid, SIGTERM);
  EXPECT_EQ(waitFor(process.pid, 5.0), 0);
  ::close(process.output);
}

TEST(SimMain, HelpAndBadOptions) {
  Process help = spawn({"--help"});
  EXPECT_EQ(readLine(help.output, 10.0), "Usage: vellastra-sim [options]");
  EXPECT_EQ(waitFor(help.pid, 10.0), 0);
  ::close(help.output);
  // Status 2 shows that the arguments were rejected before anything was served.
  Process bad = spawn({"--chunk-size", "lots"});
  EXPECT_EQ(waitFor(bad.pid, 10.0), 2);
  ::close(bad.output);
}

}  // namespace
}  // namespace vellastra::sim
