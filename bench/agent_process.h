#pragma once

// For the programs in bench/ that run the real agent: what the system says
// of it, and a reader that keeps its standard output flowing.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "bench/bench_support.h"
#include "e2e/child_process_testing.h"

namespace vellastra::bench {

// A numeric field ("Threads", "VmRSS" in kB) of the process's status file.
inline long statusField(pid_t pid, const std::string& name) {
  const std::string status = readText("/proc/" + std::to_string(pid) + "/status");
  const auto at = status.find(name + ":");
  if (at == std::string::npos) return 0;
  return std::strtol(status.c_str() + at + name.size() + 1, nullptr, 10);
}

inline double residentMiB(pid_t pid, const std::string& field = "VmRSS") {
  return static_cast<double>(statusField(pid, field)) / 1024.0;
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
