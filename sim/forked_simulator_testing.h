/*
 * Forks a child that runs the simulator and sends its two ports back over a pipe. The constructor
 * waits for them, so the ports are known once the object exists, and the destructor kills and
 * reaps the child.
 */
#pragma once

// For tests that fork: a simulator serving in a child process, so that the
// test process keeps a single thread.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include "sim/quiet_simulator_testing.h"

namespace vellastra::sim {

class ForkedSimulator {
 public:
  explicit ForkedSimulator(std::vector<SimFile> files, SimOptions options = {}) {
    int ends[2];
    if (::pipe(ends) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::close(ends[0]);
      const auto simulator = startQuietSimulator(std::move(files), std::move(options));
      const std::uint16_t ports[2] = {simulator->tcpPort(), simulator->udpPort()};
      if (::write(ends[1], ports, sizeof ports) != sizeof ports) ::_exit(1);
      // The child must not return from the constructor, or it would run the test a second time.
      for (;;) ::pause();
    }
    ::close(ends[1]);
    std::uint16_t ports[2] = {0, 0};
    // The parent's write end is closed by now, so a child that dies before writing gives end of
    // file: read returns 0 and not 4, and the constructor throws.
    const bool told = ::read(ends[0], ports, sizeof ports) == sizeof ports;
    ::close(ends[0]);
    if (!told) throw std::runtime_error("the simulator did not start");
    tcpPort_ = ports[0];
    udpPort_ = ports[1];
  }
  ~ForkedSimulator() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  ForkedSimulator(const ForkedSimulator&) = delete;
  ForkedSimulator& operator=(const ForkedSimulator&) = delete;

  std::uint16_t tcpPort() const { return tcpPort_; }
  std::uint16_t udpPort() const { return udpPort_; }

 private:
  pid_t pid_ = -1;
  std::uint16_t tcpPort_ = 0;
  std::uint16_t udpPort_ = 0;
};

}  // namespace vellastra::sim
