/*
 * Drives the logger gate through a bridge server, mostly against a simulated logger on loopback,
 * and sightOnce directly without a gate. The fixture's manual clock ages the kept probe and
 * greeting, while the simulator's counters of keepalives, HELLO requests and connections tell a
 * fresh answer from a kept one. Lock waits and network timeouts still run in real time, so the
 * tests of waiting measure with steady_clock. Where a simulator is used, it is started before the
 * bridge that is pointed at it.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "core/base/log.h"
#include "core/bridge/bridge_server.h"
#include "core/bridge/logger_gate.h"
#include "core/bridge/sim_bridge_fixture_testing.h"
#include "core/link/loopback_ports_testing.h"

namespace vellastra {
namespace {

using namespace vellastra::testing;
using namespace std::chrono_literals;

// A clock that moves only when the test says so.
class ManualClock {
 public:
  // Atomic because sightings on two threads may read the clock at once.
  Clock::time_point now() const { return start_ + std::chrono::milliseconds(elapsedMs_.load()); }
  // Whole milliseconds are kept, so 2.5 adds 2500 and anything finer is dropped.
  void advance(double seconds) { elapsedMs_ += static_cast<std::int64_t>(seconds * 1000); }

 private:
  const Clock::time_point start_ = Clock::now();
  std::atomic<std::int64_t> elapsedMs_{0};
};

class LoggerGateTest : public SimBridgeFixture {
 protected:
  BridgeTimings clocked(double probeWait = quickTimings().sighting.probeWait) {
    BridgeTimings timings = quickTimings();
    // Read through `this`, so a later advance() reaches a bridge that is already running. It moves
    // only the ages of kept answers; probeWait and greetWithin still take real time.
    timings.sighting.now = [this] { return clock_.now(); };
    timings.sighting.probeWait = probeWait;
    return timings;
  }

  // A MyChron 5 that never answers HELLO, behind a bridge on the test's clock
  // that gives a greeting `greetWithin` seconds.
  void startUngreetingFive(double greetWithin) {
    sim::SimOptions options;
    // This model leaves the keepalive unanswered, which is what makes a sighting go on to the
    // greeting.
    options.model = sim::Model::five;
    options.neverAnswerHello = true;
    startSim(sim::generateSessions(1, 7), options);
    BridgeTimings timings = clocked();
    timings.sighting.greetWithin = greetWithin;
    startBridge(simLogger(), timings);
  }

  // Holds the logger from another thread until release() is called.
  void holdLogger() {
    held_ = std::async(std::launch::async, [this] {
      server_->withLogger(1.0, [this](const std::shared_ptr<MyChron>&) {
        // Signalled from inside the work, so once holding_ is ready the device lock is taken and
        // the state is already busy.
        holding_.set_value();
        // Bounded, so that a test that fails before release() still ends.
        release_.get_future().wait_for(std::chrono::seconds(30));
        return 0;
      });
    });
    ASSERT_EQ(holding_.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the other use never got the logger";
  }
  void release() {
    release_.set_value();
    // Waits until withLogger has returned, not merely until the work was told to end: only then is
    // the device lock surely free for a caller that will not wait.
    held_.get();
  }

  ManualClock clock_;
  std::future<void> held_;
  // A promise can be fulfilled once, so a test may call holdLogger() and release() only once each.
  std::promise<void> holding_, release_;
};

TEST_F(LoggerGateTest, AWaitThatRunsOutReturnsNothingAndChangesNothing) {
  startBridge();
  holdLogger();
  const BridgeSnapshot before = server_->snapshot();
  EXPECT_TRUE(before.busy);
  bool ran = false;
  const auto began = std::chrono::steady_clock::now();
  const std::optional<int> result = server_->withLogger(0.3, [&](const std::shared_ptr<MyChron>&) {
    ran = true;
    return 1;
  });
  EXPECT_GE(std::chrono::steady_clock::now() - began, 250ms);
  EXPECT_FALSE(result);
  EXPECT_FALSE(ran);
  // A loser that got as far as the teardown would have cleared busy under the use that still runs.
  EXPECT_EQ(server_->snapshot(), before);
  release();
  // A wait of 0 tries the lock a single time, so this relies on release() having waited for the
  // other use to end.
  EXPECT_EQ(server_->withLogger(0, [](const std::shared_ptr<MyChron>&) { return 2; }), 2);
}

TEST_F(LoggerGateTest, AFailingUseIsTornDownAndPassedOn) {
  startBridge();
  int changes = 0;
  // Called on the thread that made the change, here the test's own, so a plain int is enough.
  server_->onChange = [&] { ++changes; };
  EXPECT_THROW(server_->withLogger(1.0,
                                   [&](const std::shared_ptr<MyChron>&) -> int {
                                     EXPECT_TRUE(server_->snapshot().busy);
                                     throw std::runtime_error("boom");
                                   }),
               std::runtime_error);
  // Equal to a fresh snapshot, so besides clearing busy the gate left no note of the failure:
  // reporting it is up to the caller.
  EXPECT_EQ(server_->snapshot(), BridgeSnapshot{});
  EXPECT_EQ(changes, 2);  // busy, then idle again
  // Getting in without waiting shows that unwinding released the device lock as well.
  EXPECT_EQ(server_->withLogger(0, [](const std::shared_ptr<MyChron>&) { return 3; }), 3);
}

TEST_F(LoggerGateTest, AStopCancelsTheCurrentClientUntilTheUseEnds) {
  startBridge();
  LogCapture log;
  server_->withLogger(1.0, [&](const std::shared_ptr<MyChron>& client) {
    // Works from inside the use because stopCurrent takes only the state lock, never the device
    // lock this thread already holds.
    server_->stopCurrent();
    EXPECT_TRUE(client->isCancelled());
    EXPECT_TRUE(server_->snapshot().stopping);
    return 0;
  });
  EXPECT_FALSE(server_->snapshot().stopping);
  EXPECT_EQ(log.count("[serve] stop asked for"), 1u);
}

TEST_F(LoggerGateTest, WhileTheLoggerIsInUseTheSightingSendsNothing) {
  startSim(sim::generateSessions(1, 7));
  startBridge(simLogger(), clocked(answeredProbeWait));
  // The sighting runs inside the use, so the gate finds itself busy and answers inUse before any
  // probe. Only a silent logger is greeted, so the device lock is not tried either.
  const DeviceSighting sighting =
      server_
          ->withLogger(1.0, [&](const std::shared_ptr<MyChron>&) { return server_->sighting(3.0); })
          .value();
  EXPECT_EQ(sighting.keepalive(), KeepaliveState::inUse);
  EXPECT_TRUE(sighting.found());
  EXPECT_EQ(sim_->keepalivesReceived(), 0);
  EXPECT_EQ(server_->sighting(3.0).keepalive(),
            KeepaliveState::answering);  // the cache was left empty
  EXPECT_EQ(sim_->keepalivesReceived(), 1);
}

TEST_F(LoggerGateTest, AProbeAnswerIsReusedWhileYoungerThanTheMaximumAge) {
  startSim(sim::generateSessions(1, 7));
  startBridge(simLogger(), clocked(answeredProbeWait));
  const DeviceSighting first = server_->sighting(2.5);
  // No local interface matches here, so the probe goes out only because the address counts as
  // overridden.
  EXPECT_EQ(first, DeviceSighting("127.0.0.1", std::nullopt, false, KeepaliveState::answering,
                                  std::nullopt));
  EXPECT_TRUE(first.found());
  clock_.advance(1.0);
  EXPECT_EQ(server_->sighting(2.5).keepalive(), KeepaliveState::answering);
  EXPECT_EQ(sim_->keepalivesReceived(), 1);
  // The kept probe is now 1.0 + 2.0 = 3.0 s old, past the 2.5 s maximum, so the next sighting
  // sends a second keepalive.
  clock_.advance(2.0);
  EXPECT_EQ(server_->sighting(2.5).keepalive(), KeepaliveState::answering);
  EXPECT_EQ(sim_->keepalivesReceived(), 2);
}

TEST_F(LoggerGateTest, ASilentLoggerThatAnswersHelloIsFoundWhileTheAnswerIsRecent) {
  sim::SimOptions options;
  options.model = sim::Model::five;
  startSim(sim::generateSessions(1, 7), options);
  startBridge(simLogger(), clocked());
  LogCapture log;
  const DeviceSighting sighting = server_->sighting(3.0);
  EXPECT_EQ(sighting,
            DeviceSighting("127.0.0.1", std::nullopt, false, KeepaliveState::silent, true));
  EXPECT_TRUE(sighting.found());
  EXPECT_TRUE(log.contains(
      "[serve] a MyChron answered HELLO at 127.0.0.1 (it does not answer the keepalive)"));
  EXPECT_EQ(sim_->helloRequests(), 1);
  clock_.advance(19.0);
  EXPECT_EQ(server_->sighting(3.0).greeted(), true);
  EXPECT_EQ(sim_->keepalivesReceived(), 2);  // probed again, greeted from the cache
  EXPECT_EQ(sim_->helloRequests(), 1);
  // The greeting is now 19 + 2 = 21 s old. It was still kept at 19 s, so these two steps bracket
  // the retry time.
  clock_.advance(2.0);
  EXPECT_EQ(server_->sighting(3.0).greeted(), true);
  EXPECT_EQ(sim_->helloRequests(), 2) << "checked again after the retry time";

  // A logger switched off is no longer found once the answer has aged. Its
  // port is held meanwhile, so that nothing else can answer there.
  const std::uint16_t port = sim_->tcpPort();
  sim_->stop();
  // Bound but never listening, so a connection to the port is refused rather than answered.
  const int held = ::socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in address = socketAddress("127.0.0.1", port);
  if (::bind(held, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(held);
    GTEST_SKIP() << "another program took the logger's port";
  }
  // Ages count from the second HELLO: at 10 s its answer still stands although the logger is gone,
  // and at 10 + 11 = 21 s it is asked again and fails.
  clock_.advance(10.0);
  EXPECT_TRUE(server_->sighting(3.0).found());
  clock_.advance(11.0);
  EXPECT_FALSE(server_->sighting(3.0).found());
  ::close(held);
}

TEST_F(LoggerGateTest, AFailedHelloIsRepeatedOnlyAfterTheRetryTime) {
  startUngreetingFive(0.3);
  LogCapture log;
  EXPECT_EQ(server_->sighting(3.0).greeted(), false);
  // The clock has not moved, so this sighting reuses the failed greeting, which is kept just as a
  // successful one is; the connection count below stays at 1.
  EXPECT_FALSE(server_->sighting(3.0).found());
  EXPECT_TRUE(log.contains("[serve] nothing answered HELLO at 127.0.0.1"));
  EXPECT_EQ(sim_->connectionsServed(), 1);
  clock_.advance(19.0);
  EXPECT_EQ(server_->sighting(3.0).greeted(), false);
  EXPECT_EQ(sim_->connectionsServed(), 1);
  clock_.advance(2.0);
  EXPECT_EQ(server_->sighting(3.0).greeted(), false);
  EXPECT_TRUE(eventually([&] { return sim_->connectionsServed() == 2; }));
}

TEST_F(LoggerGateTest, AGreetingNeverWaitsForTheDeviceLock) {
  startUngreetingFive(1.5);
  // The first sighting holds the device lock for its greeting...
  std::future<DeviceSighting> first =
      std::async(std::launch::async, [this] { return server_->sighting(3.0); });
  // A connection shows that the first sighting is inside its greeting: it has stored its silent
  // probe and holds the device lock.
  ASSERT_TRUE(eventually([&] { return sim_->connectionsServed() == 1; }));
  // ...so the second one reports no greeting at once rather than waiting.
  const auto began = std::chrono::steady_clock::now();
  // The clock stands still, so the silent probe is reused. The lock cannot be taken and no earlier
  // greeting is kept, so the answer is false at once, well inside the 1.5 s the first one may
  // take.
  EXPECT_EQ(server_->sighting(3.0).greeted(), false);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 1000ms);
  EXPECT_EQ(first.get().greeted(), false);
  EXPECT_EQ(sim_->connectionsServed(), 1);
}

TEST_F(LoggerGateTest, WithoutAnAddressOnTheLoggersNetworkNothingIsSent) {
  startSim(sim::generateSessions(1, 7));
  LinkConfig config = simLogger();
  // With neither a matching interface nor an override, the probe is withheld. The state is then
  // notChecked rather than silent, so no greeting follows either.
  config.overridden = false;
  startBridge(config, clocked());
  const DeviceSighting sighting = server_->sighting(3.0);
  EXPECT_EQ(sighting, DeviceSighting("127.0.0.1", std::nullopt, false, KeepaliveState::notChecked,
                                     std::nullopt));
  EXPECT_FALSE(sighting.found());
  EXPECT_EQ(sim_->keepalivesReceived(), 0);
}

TEST_F(LoggerGateTest, TheLocalAddressIsShownAndKeysTheKeptGreeting) {
  sim::SimOptions options;
  options.model = sim::Model::five;
  startSim(sim::generateSessions(1, 7), options);
  LinkConfig config = simLogger();
  config.overridden = false;
  // Shared with the lambda, which the bridge keeps and calls by itself; the mutex covers the
  // change of address made while the bridge is running.
  auto address = std::make_shared<std::string>("127.0.0.7");
  auto lock = std::make_shared<std::mutex>();
  BridgeTimings timings = clocked();
  timings.sighting.interfaces = [address, lock] {
    std::lock_guard guard(*lock);
    return std::vector<LocalInterface>{{"lo9", "192.168.1.5"}, {"en9", *address}};
  };
  startBridge(config, timings);
  EXPECT_EQ(server_->sighting(3.0),
            DeviceSighting("127.0.0.1", "127.0.0.7", true, KeepaliveState::silent, true));
  clock_.advance(5.0);
  server_->sighting(3.0);
  // After 5 s the probe has expired but the greeting has not, so no further HELLO is sent.
  EXPECT_EQ(sim_->helloRequests(), 1);
  {
    std::lock_guard guard(*lock);
    *address = "127.0.0.8";  // another network: check again
  }
  clock_.advance(5.0);
  EXPECT_EQ(server_->sighting(3.0).thisMac(), "127.0.0.8");
  // The first greeting is only 10 s old, too young to be repeated for its age; the changed address
  // alone causes the second HELLO.
  EXPECT_EQ(sim_->helloRequests(), 2);
}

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
    // Found by either step: the first case through the keepalive, the second through HELLO after a
    // silent keepalive. The third fails both.
    EXPECT_EQ(sightOnce(sim::quickLinkTo(*logger), limits).found(), c.answers) << c.title;
  }
}

TEST(SightOnceTest, NothingListening) {
  LoopbackPort tcp;
  LoopbackPort udp(SOCK_DGRAM);
  LinkConfig config;
  config.setDevice("127.0.0.1:" + std::to_string(tcp.port()));
  // Either step could find a logger, so the keepalive port and the device port must both lead to
  // nothing.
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
