/*
 * Runs loggerAnswers against simulated loggers, against ports where nothing answers, and with a
 * made-up list of network interfaces. The last case also counts the keepalives received, to show
 * that a look from another network sends none.
 */
#include "cli/logger_look.h"

#include <gtest/gtest.h>

#include "cli/cli_testing.h"
#include "core/link/loopback_ports_testing.h"
#include "sim/quiet_simulator_testing.h"
#include "sim/session_generator.h"

namespace vellastra::testing {
namespace {

// Shorter than the standard 0.6 and 3.0 seconds, because a logger that stays silent costs the full
// wait.
LookLimits quick() {
  LookLimits limits;
  limits.probeWait = 0.2;
  limits.helloWithin = 0.5;
  return limits;
}

TEST(LoggerLookTest, BothModelsAnswerAndNothingElseDoes) {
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
    EXPECT_EQ(loggerAnswers(simLogger(*logger), quick()), c.answers) << c.title;
  }
}

TEST(LoggerLookTest, NothingListening) {
  LoopbackPort tcp;
  LoopbackPort udp(SOCK_DGRAM);
  LinkConfig config;
  config.setDevice("127.0.0.1:" + std::to_string(tcp.port()));
  config.keepalivePort = udp.port();
  EXPECT_FALSE(loggerAnswers(config, quick()));
}

TEST(LoggerLookTest, SendsNothingOffTheLoggersNetwork) {
  auto logger = sim::startQuietSimulator(sim::generateSessions(1, 1));
  LinkConfig config = simLogger(*logger);
  // With this cleared, the interface list alone decides whether anything is sent.
  config.overridden = false;  // as if 127.0.0.1 were the factory address
  LookLimits limits = quick();
  limits.interfaces = [] { return std::vector<LocalInterface>{{"wlan0", "192.168.1.5"}}; };
  EXPECT_FALSE(loggerAnswers(config, limits));
  limits.interfaces = [] { return std::vector<LocalInterface>{{"lo", "127.0.0.7"}}; };
  EXPECT_TRUE(loggerAnswers(config, limits));
  // Two looks but one keepalive: the first returned before the probe.
  EXPECT_EQ(logger->keepalivesReceived(), 1) << "only the look that was on its network";
}

}  // namespace
}  // namespace vellastra::testing
