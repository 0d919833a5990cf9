#pragma once

// Shared by the cli tests: a console that records what it writes, and the
// link settings for the in-process simulator.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "cli/console.h"
#include "core/link/link_config.h"
#include "sim/sim_link_testing.h"
#include "sim/simulator.h"

namespace vellastra::testing {

// What a Console wrote to standard output and standard error, in order.
class ConsoleRecord {
 public:
  Console::Writer out() {
    return [this](std::string_view text) { add("out", text); };
  }
  Console::Writer err() {
    return [this](std::string_view text) { add("err", text); };
  }
  // Each write as "out:<text>" or "err:<text>".
  std::vector<std::string> writes() const {
    std::lock_guard guard(lock_);
    return writes_;
  }
  // The lines written to standard output.
  std::vector<std::string> lines() const { return linesOf("out:"); }
  // The lines written to standard error.
  std::vector<std::string> errorLines() const { return linesOf("err:"); }

 private:
  std::vector<std::string> linesOf(std::string_view stream) const {
    std::vector<std::string> result;
    for (const auto& write : writes()) {
      // A status line is drawn after a carriage return and has no line feed.
      if (write.starts_with(stream) && write.ends_with("\n") && write[4] != '\r') {
        result.push_back(write.substr(4, write.size() - 5));
      }
    }
    return result;
  }

  void add(std::string_view stream, std::string_view text) {
    std::lock_guard guard(lock_);
    writes_.push_back(std::string(stream) + ":" + std::string(text));
  }

  mutable std::mutex lock_;
  std::vector<std::string> writes_;
};

// The simulator as the user names it, with limits that keep failures short.
inline LinkConfig simLogger(const sim::Simulator& simulator) { return sim::quickLinkTo(simulator); }

}  // namespace vellastra::testing
