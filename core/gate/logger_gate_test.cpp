/*
 * Tests a gate that hands one logger to one use at a time, looks for that logger on the network,
 * and reports its state to watchers. Tests that need a device call startSim() before simLogger(),
 * which reads the running simulator, and then openGate() with limits from clocked(). Ages of kept
 * answers then pass through clock_.advance() without real waiting, while threads and sockets still
 * run in real time under bounded waits. The simulator's counters of keepalives, HELLOs and
 * connections tell an answer asked anew from one that was kept.
 */
#include "core/gate/logger_gate.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/base/eventually_testing.h"
#include "core/base/log.h"
#include "core/gate/gate_testing.h"
#include "core/link/device_error.h"
#include "core/link/link_config.h"
#include "core/link/loopback_ports_testing.h"
#include "sim/quiet_simulator_testing.h"
#include "sim/session_generator.h"
#include "sim/sim_link_testing.h"
#include "sim/simulator.h"

namespace vellastra {
namespace {

using namespace vellastra::testing;
using namespace std::chrono_literals;

// A clock that moves only when the test says so.
class ManualClock {
 public:
  Clock::time_point now() const { return start_ + std::chrono::milliseconds(elapsedMs_.load()); }
  // The product is cut to whole milliseconds, so 0.5 adds 500 and anything under 0.001 adds
  // nothing. The counter is atomic because a test may advance the clock while a gate call on
  // another thread reads it.
  void advance(double seconds) { elapsedMs_ += static_cast<std::int64_t>(seconds * 1000); }

 private:
  const Clock::time_point start_ = Clock::now();
  std::atomic<std::int64_t> elapsedMs_{0};
};

// A gate, in front of the in-process simulator when a test starts one.
class LoggerGateTest : public ::testing::Test {
 protected:
  // Must run before simLogger(), which dereferences sim_.
  void startSim(std::vector<sim::SimFile> files, sim::SimOptions options = {}) {
    sim_ = sim::startQuietSimulator(std::move(files), std::move(options));
  }

  // The simulator as the user names it (so the gate probes it), with short limits.
  LinkConfig simLogger() const {
    LinkConfig config = sim::quickLinkTo(*sim_);
    // TheWorkOfAUseShowsItsKindTicketAndTheClientsSteps reads this number back from the client's
    // steps, so the two must change together.
    config.attempts = 2;
    return config;
  }

  // The default configuration serves tests that need no device behind the gate, such as those
  // about waiting, notes and watches.
  void openGate(LinkConfig config = unnamedLoopbackLogger(),
                SightingLimits limits = quickSighting()) {
    gate_ = std::make_unique<LoggerGate>(std::move(config), std::move(limits));
  }

  // The returned limits hold a pointer to this fixture through the lambda, so they must not be
  // used after the test object is gone.
  SightingLimits clocked(double probeWait = quickSighting().probeWait) {
    SightingLimits limits = quickSighting();
    limits.now = [this] { return clock_.now(); };
    limits.probeWait = probeWait;
    return limits;
  }

  // A MyChron 5 that never answers HELLO, behind a gate on the test's clock
  // that gives a greeting `greetWithin` seconds.
  void startUngreetingFive(double greetWithin) {
    sim::SimOptions options;
    options.model = sim::Model::five;
    options.neverAnswerHello = true;
    startSim(sim::generateSessions(1, 7), options);
    SightingLimits limits = clocked();
    limits.greetWithin = greetWithin;
    openGate(simLogger(), limits);
  }

  // Holds the logger from another thread until release() is called.
  void holdLogger() {
    // The future is kept in held_ because one returned by std::async waits for its task when
    // destroyed; dropping it here would block until the use ended.
    held_ = std::async(std::launch::async, [this] {
      gate_->withLogger({}, 1.0, [this](const std::shared_ptr<MyChron>&) {
        holding_.set_value();
        // Bounded, so that a test that fails before release() still ends.
        release_.get_future().wait_for(std::chrono::seconds(30));
        return 0;
      });
    });
    // The promise is set from inside the use, so once this wait succeeds the gate is known to be
    // busy.
    ASSERT_EQ(holding_.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the other use never got the logger";
  }
  void release() {
    release_.set_value();
    // Waits for the other thread to leave withLogger(), so the logger is free when release()
    // returns and a following use may ask for it with a wait of 0.
    held_.get();
  }

  // Members are destroyed in reverse order, so the gate goes before both the simulator it talks to
  // and the clock its limits read.
  std::unique_ptr<sim::Simulator> sim_;
  ManualClock clock_;
  std::unique_ptr<LoggerGate> gate_;
  // Declared after gate_, so its destructor, which waits for the thread, runs while the gate still
  // exists.
  std::future<void> held_;
  std::promise<void> holding_, release_;
};

// Another thread holds the logger throughout, so the wait of 0.3 seconds has to expire. The caller
// learns this from the empty result, not from an exception.
TEST_F(LoggerGateTest, AWaitThatRunsOutReturnsNothingAndChangesNothing) {
  openGate();
  holdLogger();
  const BridgeSnapshot before = gate_->snapshot();
  EXPECT_TRUE(before.busy);
  bool ran = false;
  const auto began = std::chrono::steady_clock::now();
  const std::optional<int> result =
      gate_->withLogger({}, 0.3, [&](const std::shared_ptr<MyChron>&) {
        ran = true;
        return 1;
      });
  // The bound lies a little under the 300 ms asked for, so small timing differences do not fail
  // the test while an immediate return still does.
  EXPECT_GE(std::chrono::steady_clock::now() - began, 250ms);
  EXPECT_FALSE(result);
  EXPECT_FALSE(ran);
  EXPECT_EQ(gate_->snapshot(), before);
  release();
  // A wait of 0 succeeds only if the logger is free at that moment, which shows that the expired
  // wait left nothing behind.
  EXPECT_EQ(gate_->withLogger({}, 0, [](const std::shared_ptr<MyChron>&) { return 2; }), 2);
}

TEST_F(LoggerGateTest, AFailingUseIsTornDownAndPassedOn) {
  openGate();
  int changes = 0;
  gate_->onChange = [&] { ++changes; };
  // The lambda spells out its int result because a body that only throws would be deduced as
  // returning void.
  EXPECT_THROW(gate_->withLogger({}, 1.0,
                                 [&](const std::shared_ptr<MyChron>&) -> int {
                                   EXPECT_TRUE(gate_->snapshot().busy);
                                   throw std::runtime_error("boom");
                                 }),
               std::runtime_error);
  // The exception must not leave the gate busy: the state compares equal to a fresh one, and the
  // next use gets the logger without waiting.
  EXPECT_EQ(gate_->snapshot(), BridgeSnapshot{});
  EXPECT_EQ(changes, 2);  // busy, then idle again
  EXPECT_EQ(gate_->withLogger({}, 0, [](const std::shared_ptr<MyChron>&) { return 3; }), 3);
}

TEST_F(LoggerGateTest, AStopCancelsTheCurrentClientUntilTheUseEnds) {
  openGate();
  LogCapture log;
  gate_->withLogger({}, 1.0, [&](const std::shared_ptr<MyChron>& client) {
    // Called by the very thread that is using the logger, so stopCurrent() must not wait for the
    // use to end; it would wait for itself.
    gate_->stopCurrent();
    EXPECT_TRUE(client->isCancelled());
    EXPECT_TRUE(gate_->snapshot().stopping);
    return 0;
  });
  // The stopping mark belongs to the use and goes with it, so the next use does not start out as
  // stopped.
  EXPECT_FALSE(gate_->snapshot().stopping);
  EXPECT_EQ(log.count("[serve] stop asked for"), 1u);
}

// A sighting asked for during a use is answered from the gate's own state: the logger counts as
// found, yet no keepalive goes out beside the use.
TEST_F(LoggerGateTest, WhileTheLoggerIsInUseTheSightingSendsNothing) {
  startSim(sim::generateSessions(1, 7));
  openGate(simLogger(), clocked(answeredProbeWait));
  const DeviceSighting sighting =
      gate_
          ->withLogger({}, 1.0,
                       [&](const std::shared_ptr<MyChron>&) { return gate_->sighting(3.0); })
          .value();
  EXPECT_EQ(sighting.keepalive(), KeepaliveState::inUse);
  EXPECT_TRUE(sighting.found());
  EXPECT_EQ(sim_->keepalivesReceived(), 0);
  // Had the in-use answer been kept, this sighting would repeat it. The count rising from 0 to 1
  // shows that a real probe was made.
  EXPECT_EQ(gate_->sighting(3.0).keepalive(),
            KeepaliveState::answering);  // the cache was left empty
  EXPECT_EQ(sim_->keepalivesReceived(), 1);
}

// The argument of sighting() is the greatest age in seconds at which a kept probe answer still
// counts. With 2.5, the answer is reused at age 1.0 and the count stays at 1; at age 3.0 a second
// keepalive is sent.
TEST_F(LoggerGateTest, AProbeAnswerIsReusedWhileYoungerThanTheMaximumAge) {
  startSim(sim::generateSessions(1, 7));
  openGate(simLogger(), clocked(answeredProbeWait));
  const DeviceSighting first = gate_->sighting(2.5);
  // No local address is found, but the probe runs because the logger's address was set by hand.
  // The last value is absent because an answered probe leaves no need for a greeting.
  EXPECT_EQ(first, DeviceSighting("127.0.0.1", std::nullopt, false, KeepaliveState::answering,
                                  std::nullopt));
  EXPECT_TRUE(first.found());
  clock_.advance(1.0);
  EXPECT_EQ(gate_->sighting(2.5).keepalive(), KeepaliveState::answering);
  EXPECT_EQ(sim_->keepalivesReceived(), 1);
  clock_.advance(2.0);
  EXPECT_EQ(gate_->sighting(2.5).keepalive(), KeepaliveState::answering);
  EXPECT_EQ(sim_->keepalivesReceived(), 2);
}

// Probe and greeting age separately. The greeting asked at 0 seconds is kept at 19 and asked again
// at 21, while the probe, limited to 3 seconds, is repeated at 19.
TEST_F(LoggerGateTest, ASilentLoggerThatAnswersHelloIsFoundWhileTheAnswerIsRecent) {
  sim::SimOptions options;
  options.model = sim::Model::five;
  startSim(sim::generateSessions(1, 7), options);
  openGate(simLogger(), clocked());
  LogCapture log;
  const DeviceSighting sighting = gate_->sighting(3.0);
  EXPECT_EQ(sighting,
            DeviceSighting("127.0.0.1", std::nullopt, false, KeepaliveState::silent, true));
  EXPECT_TRUE(sighting.found());
  EXPECT_TRUE(log.contains(
      "[serve] a MyChron answered HELLO at 127.0.0.1 (it does not answer the keepalive)"));
  EXPECT_EQ(sim_->helloRequests(), 1);
  clock_.advance(19.0);
  EXPECT_EQ(gate_->sighting(3.0).greeted(), true);
  EXPECT_EQ(sim_->keepalivesReceived(), 2);  // probed again, greeted from the cache
  EXPECT_EQ(sim_->helloRequests(), 1);
  clock_.advance(2.0);
  EXPECT_EQ(gate_->sighting(3.0).greeted(), true);
  EXPECT_EQ(sim_->helloRequests(), 2) << "checked again after the retry time";

  // A logger switched off is no longer found once the answer has aged. Its
  // port is held meanwhile, so that nothing else can answer there.
  const std::uint16_t port = sim_->tcpPort();
  sim_->stop();
  const int held = ::socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in address = socketAddress("127.0.0.1", port);
  // The socket is bound but never listens, so a HELLO connection to this port finds nobody.
  if (::bind(held, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(held);
    GTEST_SKIP() << "another program took the logger's port";
  }
  // The last good greeting dates from 21 seconds. At 31 it is 10 seconds old and still vouches for
  // the logger; at 42 it is 21 seconds old, is asked again, and fails.
  clock_.advance(10.0);
  EXPECT_TRUE(gate_->sighting(3.0).found());
  clock_.advance(11.0);
  EXPECT_FALSE(gate_->sighting(3.0).found());
  ::close(held);
}

// A failed greeting is kept like a good one, so that a silent address does not cost a fresh
// connection attempt at every look. The connections counted stay at 1 until 19 seconds and reach 2
// after 21.
TEST_F(LoggerGateTest, AFailedHelloIsRepeatedOnlyAfterTheRetryTime) {
  startUngreetingFive(0.3);
  LogCapture log;
  EXPECT_EQ(gate_->sighting(3.0).greeted(), false);
  EXPECT_FALSE(gate_->sighting(3.0).found());
  EXPECT_TRUE(log.contains("[serve] nothing answered HELLO at 127.0.0.1"));
  EXPECT_EQ(sim_->connectionsServed(), 1);
  clock_.advance(19.0);
  EXPECT_EQ(gate_->sighting(3.0).greeted(), false);
  EXPECT_EQ(sim_->connectionsServed(), 1);
  clock_.advance(2.0);
  EXPECT_EQ(gate_->sighting(3.0).greeted(), false);
  EXPECT_TRUE(eventually([&] { return sim_->connectionsServed() == 2; }));
}

TEST_F(LoggerGateTest, AGreetingNeverWaitsForTheDeviceLock) {
  // The greeting time must stay well above the 1000 ms bound below, or a second sighting that
  // waited for the first could still pass.
  startUngreetingFive(1.5);
  // The first sighting holds the device lock for its greeting...
  std::future<DeviceSighting> first =
      std::async(std::launch::async, [this] { return gate_->sighting(3.0); });
  // A served connection shows that the first sighting has reached its greeting, so the second one
  // really overlaps it.
  ASSERT_TRUE(eventually([&] { return sim_->connectionsServed() == 1; }));
  // ...so the second one reports no greeting at once rather than waiting.
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(gate_->sighting(3.0).greeted(), false);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 1000ms);
  EXPECT_EQ(first.get().greeted(), false);
  // Still one connection after both sightings: the second neither waited for the lock nor sent a
  // HELLO of its own.
  EXPECT_EQ(sim_->connectionsServed(), 1);
}

// With the override off and no interface on the logger's network, the probe step may not send. Its
// notChecked result also skips the greeting, whose answer stays absent rather than false.
TEST_F(LoggerGateTest, WithoutAnAddressOnTheLoggersNetworkNothingIsSent) {
  startSim(sim::generateSessions(1, 7));
  LinkConfig config = simLogger();
  config.overridden = false;
  openGate(config, clocked());
  const DeviceSighting sighting = gate_->sighting(3.0);
  EXPECT_EQ(sighting, DeviceSighting("127.0.0.1", std::nullopt, false, KeepaliveState::notChecked,
                                     std::nullopt));
  EXPECT_FALSE(sighting.found());
  EXPECT_EQ(sim_->keepalivesReceived(), 0);
}

// The kept greeting is tied to the local address it was asked from, so moving to another network
// makes it void before its time is up.
TEST_F(LoggerGateTest, TheLocalAddressIsShownAndKeysTheKeptGreeting) {
  sim::SimOptions options;
  options.model = sim::Model::five;
  startSim(sim::generateSessions(1, 7), options);
  LinkConfig config = simLogger();
  config.overridden = false;
  auto address = std::make_shared<std::string>("127.0.0.7");
  auto lock = std::make_shared<std::mutex>();
  SightingLimits limits = clocked();
  // The lambda shares the address string with the test, so a later change reaches the limits the
  // gate already has; the mutex guards that change against a read by the gate.
  limits.interfaces = [address, lock] {
    std::lock_guard guard(*lock);
    return std::vector<LocalInterface>{{"lo9", "192.168.1.5"}, {"en9", *address}};
  };
  openGate(config, limits);
  EXPECT_EQ(gate_->sighting(3.0),
            DeviceSighting("127.0.0.1", "127.0.0.7", true, KeepaliveState::silent, true));
  clock_.advance(5.0);
  gate_->sighting(3.0);
  // Five seconds exceed the probe's 3.0 but not the greeting's retry time, so the HELLO count
  // stays at 1.
  EXPECT_EQ(sim_->helloRequests(), 1);
  {
    std::lock_guard guard(*lock);
    *address = "127.0.0.8";  // another network: check again
  }
  clock_.advance(5.0);
  EXPECT_EQ(gate_->sighting(3.0).thisMac(), "127.0.0.8");
  // Only 10 seconds have passed since the first HELLO, so age alone would have kept it; the
  // changed address is what brings the second one.
  EXPECT_EQ(sim_->helloRequests(), 2);
}

// What a page reads of the work under way: its kind and ticket from the
// start, then each step of the client, and nothing once the use is over.
TEST_F(LoggerGateTest, TheWorkOfAUseShowsItsKindTicketAndTheClientsSteps) {
  startSim(sim::generateSessions(1, 7));
  openGate(simLogger(), clocked());
  std::vector<std::optional<ClientPhase>> phases;
  // Read before the use starts. The clock moves 0.5 seconds inside the use, so comparing
  // work->since with this value shows that later steps do not shift the start.
  const Clock::time_point began = clock_.now();
  gate_->onChange = [&] {
    const std::optional<LoggerWork> work = gate_->snapshot().work;
    // The change that ends the use carries no work, so there is nothing to compare.
    if (!work) return;
    EXPECT_EQ(work->kind, UseKind::download);
    EXPECT_EQ(work->ticket, "page-1");
    EXPECT_EQ(work->since, began);
    // A phase may be reported by several changes, so it is recorded when it differs from the last
    // one. The absent value stands for work that has no step yet, and the empty check lets it in
    // as the first entry.
    if (phases.empty() ||
        phases.back() != (work->step ? std::optional(work->step->phase) : std::nullopt)) {
      phases.push_back(work->step ? std::optional(work->step->phase) : std::nullopt);
    }
    if (work->step) {
      EXPECT_EQ(work->step->attempts, 2);
    }
  };
  gate_->withLogger({UseKind::download, "page-1"}, 1.0,
                    [&](const std::shared_ptr<MyChron>& client) {
                      clock_.advance(0.5);
                      return client->listSessions().size();
                    });
  EXPECT_EQ(phases,
            (std::vector<std::optional<ClientPhase>>{std::nullopt, ClientPhase::connecting,
                                                     ClientPhase::greeting, ClientPhase::reading}));
  EXPECT_EQ(gate_->snapshot(), BridgeSnapshot{});
}

// A logger that refuses: the work shows the wait before the next attempt,
// with its time left on the gate's clock, and a stop ends that wait at once.
TEST_F(LoggerGateTest, AClientWaitingToRetryShowsTheAttemptAndTheTimeLeft) {
  LoopbackPort refusing;
  ASSERT_TRUE(refusing.bound());
  LinkConfig config = unnamedLoopbackLogger();
  config.tcpPort = refusing.port();
  config.attempts = 3;
  config.retryDelay = 600.0;  // far longer than the test may take
  openGate(config, clocked());
  std::future<void> use = std::async(std::launch::async, [this] {
    gate_->withLogger({UseKind::list}, 1.0, [](const std::shared_ptr<MyChron>& client) {
      // The stop reaches the client as a DeviceError. It is caught inside the use, so the use
      // itself ends normally and the future holds no exception.
      EXPECT_THROW(client->listSessions(), DeviceError);
      return 0;
    });
  });
  const auto waiting = [&] {
    const std::optional<LoggerWork> work = gate_->snapshot().work;
    return work && work->step && work->step->phase == ClientPhase::waitingToRetry;
  };
  ASSERT_TRUE(eventually(waiting, 10000ms));
  // A copy, so the checks below depend on the clock alone and not on what the client does next.
  const LoggerWork work = *gate_->snapshot().work;
  // The first attempt was refused, so the step already names attempt 2 of 3, with the whole delay
  // still to come.
  EXPECT_EQ(work.step, (ClientStep{ClientPhase::waitingToRetry, 2, 3, 600.0}));
  EXPECT_EQ(work.retryIn(clock_.now()), 600.0);
  clock_.advance(250.0);
  // The time left is worked out from the moment passed in: 600 - 250 = 350. After 650 seconds in
  // all it stops at 0 instead of turning negative.
  EXPECT_EQ(work.retryIn(clock_.now()), 350.0);
  clock_.advance(400.0);
  EXPECT_EQ(work.retryIn(clock_.now()), 0.0);
  gate_->stopCurrent();
  EXPECT_EQ(use.wait_for(10s), std::future_status::ready) << "the stop did not end the wait";
  EXPECT_FALSE(gate_->snapshot().work);
}

// "/status" takes the state and the sighting together: whatever the uses do
// meanwhile, "in-use" comes only with a busy state, and a busy state always
// with its work.
TEST_F(LoggerGateTest, TheStatusNeverShowsInUseBesideAnIdleState) {
  openGate();
  std::atomic<bool> done{false};
  // Many short uses in a row make the gate change between busy and idle while the loop below reads
  // it, to catch a status put together from two different moments.
  std::thread uses([&] {
    for (int i = 0; i < 500; ++i) {
      gate_->withLogger({UseKind::list}, 5.0, [](const std::shared_ptr<MyChron>&) { return 0; });
    }
    done = true;
  });
  int inUse = 0;
  while (!done) {
    const GateStatus status = gate_->status(3.0);
    if (status.sighting.keepalive() == KeepaliveState::inUse) {
      // How often a status meets a use depends on thread scheduling, so the number is recorded
      // with the test result and not checked.
      ++inUse;
      ASSERT_TRUE(status.snapshot.busy);
    }
    ASSERT_EQ(status.snapshot.busy, status.snapshot.work.has_value());
  }
  uses.join();
  EXPECT_FALSE(gate_->status(3.0).snapshot.busy);
  RecordProperty("inUse", inUse);
}

TEST_F(LoggerGateTest, WatchesArePokedByEveryChangeForAsLongAsTheyAreHeld) {
  openGate();
  std::shared_ptr<StateWatch> watch = gate_->watch();
  // Computes a new deadline at each call; a stored time point would shrink the later waits. Ten
  // seconds is an upper bound, since a poke ends the wait early.
  const auto soon = [] { return Clock::now() + 10s; };
  gate_->note("Sent a_0001.xrz.", false);
  EXPECT_EQ(watch->waitUntil(soon()), StateWatch::Woken::poked);
  EXPECT_EQ(watch->waitUntil(Clock::now() + 20ms), StateWatch::Woken::timedOut)
      << "one poke per change";
  gate_->withLogger({}, 1.0, [](const std::shared_ptr<MyChron>&) { return 0; });
  EXPECT_EQ(watch->waitUntil(soon()), StateWatch::Woken::poked);
  watch.reset();  // a watch let go is forgotten, not poked
  gate_->note("Sent a_0002.xrz.", false);
  // A new watch starts without a pending poke, so the note made just before it existed must not
  // wake it.
  std::shared_ptr<StateWatch> later = gate_->watch();
  EXPECT_EQ(later->waitUntil(Clock::now() + 20ms), StateWatch::Woken::timedOut);
}

// The use talked to a logger that answered its keepalive: the first look
// afterwards takes that answer rather than waiting for a probe of its own.
TEST_F(LoggerGateTest, AKeepaliveAnsweredDuringAUseServesTheNextSighting) {
  startSim(sim::generateSessions(1, 7));
  openGate(simLogger(), clocked(answeredProbeWait));
  gate_->withLogger({}, 1.0, [&](const std::shared_ptr<MyChron>& client) {
    client->listSessions();
    // Replies arrive in their own time, so the use stays open until one has been counted;
    // otherwise there might be no answer to hand on.
    EXPECT_TRUE(eventually([&] { return client->keepaliveReplies() > 0; }, 10000ms));
    return 0;
  });
  // Counted after the use, so the client's own keepalives are included and any increase would come
  // from a probe. The clock has not moved, so the answer is well within the 3 seconds allowed.
  const std::int64_t sent = sim_->keepalivesReceived();
  EXPECT_EQ(gate_->status(3.0).sighting.keepalive(), KeepaliveState::answering);
  EXPECT_EQ(sim_->keepalivesReceived(), sent);
}

// A stop with no use under way is silent in every respect checked: no change, no state and no log
// line.
TEST_F(LoggerGateTest, NotesNotifyAndAStopWithNothingRunningDoesNothing) {
  openGate();
  int changes = 0;
  gate_->onChange = [&] { ++changes; };
  LogCapture log;
  gate_->stopCurrent();
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(gate_->snapshot(), BridgeSnapshot{});
  EXPECT_TRUE(log.lines().empty());

  gate_->note("Sent a_0001.xrz (1 KB) to " + siteHost + ".", false);
  // The same text again still counts as a change, so a repeated event notifies listeners each
  // time.
  gate_->note("Sent a_0001.xrz (1 KB) to " + siteHost + ".", false);
  EXPECT_EQ(changes, 2);
  ASSERT_TRUE(gate_->snapshot().last);
  EXPECT_EQ(gate_->snapshot().last->text, "Sent a_0001.xrz (1 KB) to " + siteHost + ".");
  EXPECT_FALSE(gate_->snapshot().last->failed);
}

}  // namespace
}  // namespace vellastra
