#pragma once

// A bridge in front of the in-process logger simulator, both on loopback.

#include <memory>
#include <string>
#include <vector>

#include "core/bridge/bridge_testing.h"
#include "sim/quiet_simulator_testing.h"
#include "sim/session_generator.h"
#include "sim/sim_link_testing.h"
#include "sim/simulator.h"

namespace vellastra::testing {

class SimBridgeFixture : public BridgeFixture {
 protected:
  void startSim(std::vector<sim::SimFile> files, sim::SimOptions options = {}) {
    sim_ = sim::startQuietSimulator(std::move(files), std::move(options));
  }

  // The simulator as the user names it (so the bridge probes it), with short limits.
  LinkConfig simLogger() const {
    LinkConfig config = sim::quickLinkTo(*sim_);
    config.attempts = 2;
    return config;
  }

  void TearDown() override {
    BridgeFixture::TearDown();
    sim_.reset();
  }

  const sim::SimFile& file(std::size_t index) const { return sim_->store().files().at(index); }

  std::unique_ptr<sim::Simulator> sim_;
};

}  // namespace vellastra::testing
