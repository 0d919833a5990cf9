#include "core/gate/sighting_steps.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <vector>

#include "core/link/link_config.h"
#include "core/link/loopback_ports_testing.h"
#include "core/link/socket.h"
#include "sim/quiet_simulator_testing.h"
#include "sim/session_generator.h"
#include "sim/sim_link_testing.h"
#include "sim/simulator.h"

namespace vellastra {
namespace {

// A sighting with nothing kept, as kartsync looks for the logger.
SightingLimits quick() {
  SightingLimits limits;
  limits.probeWait = 0.2;
  limits.greetWithin = 0.5;
  return limits;
}

TEST(SightOnceTest, BothModelsAnswerAndNothingElseDoes) {
  struct Case {
    const char* title;
    sim::Model model;
    bool neverAnswerHello;
    bool answers;
  };
  const std::vector<Case> cases = {
      {"5S: the keepalive", sim::Model::fiveS, false, true},
      {"5: HELLO", sim::Model::five, false, true},
      {"5 that does not greet", sim::Model::five, true, false},
  };
  for (const auto& c : cases) {
    sim::SimOptions options;
    options.model = c.model;
    options.neverAnswerHello = c.neverAnswerHello;
    auto logger = sim::startQuietSimulator(sim::generateSessions(1, 1), options);
    // A logger that answers is found well within a limit it never reaches; a
    // short one only where the answer never comes, so that a loaded machine
    // cannot make an answer late.
    SightingLimits limits = quick();
    if (c.answers) limits.greetWithin = 10.0;
    EXPECT_EQ(sightOnce(sim::quickLinkTo(*logger), limits).found(), c.answers) << c.title;
  }
}

TEST(SightOnceTest, NothingListening) {
  LoopbackPort tcp;
  LoopbackPort udp(SOCK_DGRAM);
  LinkConfig config;
  config.setDevice("127.0.0.1:" + std::to_string(tcp.port()));
  config.keepalivePort = udp.port();
  EXPECT_FALSE(sightOnce(config, quick()).found());
}

TEST(SightOnceTest, SendsNothingOffTheLoggersNetwork) {
  auto logger = sim::startQuietSimulator(sim::generateSessions(1, 1));
  LinkConfig config = sim::quickLinkTo(*logger);
  config.overridden = false;  // as if 127.0.0.1 were the factory address
  SightingLimits limits = quick();
  limits.interfaces = [] { return std::vector<LocalInterface>{{"wlan0", "192.168.1.5"}}; };
  EXPECT_FALSE(sightOnce(config, limits).found());
  limits.interfaces = [] { return std::vector<LocalInterface>{{"lo", "127.0.0.7"}}; };
  EXPECT_TRUE(sightOnce(config, limits).found());
  EXPECT_EQ(logger->keepalivesReceived(), 1) << "only the sighting that was on its network";
}

}  // namespace
}  // namespace vellastra
