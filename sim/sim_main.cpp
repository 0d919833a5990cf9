// vellastra-sim: a MyChron logger on this computer, for tests, demos and the
// website's developers. See --help.

#include <signal.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/session_generator.h"
#include "sim/session_store.h"
#include "sim/sim_command_line.h"
#include "sim/simulator.h"

namespace {

using namespace vellastra;
using namespace vellastra::sim;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened throws, which main
// turns into exit status 1.
Bytes readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A sessions folder takes precedence; the generator's settings are used only without one.
SessionStore storeFor(const SimCommand& command) {
  if (command.sessionsFolder) return SessionStore::fromFolder(*command.sessionsFolder);
  return SessionStore(
      generateSessions(command.sessionCount(), command.seed, command.sizes, command.maxSize));
}

void describe(const SessionStore& store, const SimOptions& options) {
  if (options.quiet) return;
  std::fprintf(stderr, "vellastra-sim: %zu session files, MyChron %s\n", store.files().size(),
               options.model == Model::fiveS ? "5S" : "5");
  std::fprintf(stderr, "vellastra-sim: a second connection while one is served is %s\n",
               options.resetWhileServing ? "accepted and reset at once (--reset-while-serving)"
                                         : "refused, as on the logger");
  for (const SimFile& file : store.files()) {
    std::fprintf(stderr, "  %s  %zu bytes\n", file.name.c_str(), file.bytes.size());
  }
}

// Signals are taken by sigwait on the main thread, so the serving threads,
// which inherit this mask, are never interrupted by them.
sigset_t stopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  return signals;
}

int run(const SimCommand& command) {
  SimOptions options = command.options;
  // Read before the simulator is built, because its constructor takes the list bytes from the
  // options.
  if (command.listFile) options.listBytes = readFile(*command.listFile);
  const sigset_t signals = stopSignals();
  // Has to come before start(): a thread created earlier would keep these signals unblocked, and
  // one delivered there would end the process without stop().
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // Writing to a connection the peer has closed then fails with an error instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);

  Simulator simulator(storeFor(command), options);
  // Copied before the ports open, so the files are in place once the ports line appears.
  if (command.copyFolder) simulator.store().writeTo(*command.copyFolder);
  simulator.start();
  // Printed after start(), since port 0 is replaced by a real number only there. The flush matters
  // when stdout is a pipe: the line would otherwise sit in the buffer while sigwait blocks.
  std::printf("sim: tcp %s:%u udp %s:%u\n", simulator.bindAddress().c_str(), simulator.tcpPort(),
              simulator.bindAddress().c_str(), simulator.udpPort());
  std::fflush(stdout);
  describe(simulator.store(), options);

  int received = 0;
  // A signal that arrived since the mask was set is still pending and ends this wait at once.
  sigwait(&signals, &received);
  simulator.stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  SimCommand command;
  try {
    // The program's name is left out. Errors in the options end with status 2, errors while
    // running with 1.
    command = parseSimCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vellastra-sim: %s\nSee vellastra-sim --help.\n", error.what());
    return 2;
  }
  if (command.help) {
    std::fputs(simHelpText().c_str(), stdout);
    return 0;
  }
  try {
    return run(command);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vellastra-sim: %s\n", error.what());
    return 1;
  }
}
