#pragma once

// For tests and benchmarks: a simulator that is already serving on loopback
// and keeps its log lines to itself.

#include <memory>
#include <utility>
#include <vector>

#include "sim/sim_file.h"
#include "sim/sim_options.h"
#include "sim/simulator.h"

namespace vellastra::sim {

inline std::unique_ptr<Simulator> startQuietSimulator(std::vector<SimFile> files,
                                                      SimOptions options = {}) {
  options.quiet = true;
  auto simulator = std::make_unique<Simulator>(std::move(files), std::move(options));
  simulator->start();
  return simulator;
}

}  // namespace vellastra::sim
