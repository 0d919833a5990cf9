#pragma once

// For the programs in bench/ that run the real agent: where it is, and a
// reader that keeps its standard output flowing.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "bench/bench_support.h"
#include "e2e/child_process_testing.h"

namespace vellastra::bench {

// The vellastra executable: $VELLASTRA_AGENT, else ../app/vellastra beside
// the folder of this program.
inline std::string defaultAgent(const char* self) {
  if (const char* agent = std::getenv("VELLASTRA_AGENT")) return agent;
  std::error_code error;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) exe = std::filesystem::absolute(self);
  return (exe.parent_path().parent_path() / "app" / "vellastra").string();
}

// Reads the agent's report lines for as long as it lives: a pipe that fills
// up would stop its main thread, and with it everything it publishes.
class OutputReader {
 public:
  explicit OutputReader(testing::ChildProcess& process)
      : thread_([this, &process] {
          while (!done_) process.readLine(std::chrono::milliseconds(100));
        }) {}
  ~OutputReader() {
    done_ = true;
    thread_.join();
  }
  OutputReader(const OutputReader&) = delete;
  OutputReader& operator=(const OutputReader&) = delete;

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace vellastra::bench
