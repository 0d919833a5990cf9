/*
 * Drives a LinkController by hand: the clock moves only when a test moves it, and the main loop
 * runs only on runPending() or tick(). Looks execute inline as soon as they are posted, but their
 * results wait in the loop, so a test can check the moment between the two. Most tests also
 * replace the bridge's start and the gate's snapshot; the taken-port test uses real ones on a
 * loopback port. States reported through onState collect in `published`, whose size shows whether
 * a change was reported or swallowed. The download tests go in through the gate's own callbacks,
 * some from a second thread.
 */
#include "app/link_controller.h"

#include <cerrno>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "app/application_wording.h"
#include "app/headless_printer.h"
#include "app/manual_main_loop_testing.h"
#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/link/loopback_ports_testing.h"
#include "core/link/socket_error.h"

namespace vellastra {
namespace {

using Clock = LinkController::Clock;

// Neither found nor silent, so the controller takes its 2 s pause and shows waiting. The values
// are the logger's address, this computer's address, whether that is on the logger's network, the
// keepalive state and the answer to HELLO.
DeviceSighting nobodyAround() {
  return {"10.0.0.1", std::nullopt, false, KeepaliveState::notChecked, std::nullopt};
}
DeviceSighting silentOn(std::optional<std::string> mac) {
  // Taken before `mac` is moved from on the next line. Without an address the sighting is silent
  // and off the network, which shows as waiting but still counts as a silent look.
  bool onNetwork = mac.has_value();
  return {"10.0.0.1", std::move(mac), onNetwork, KeepaliveState::silent, false};
}
DeviceSighting answering() {
  return {"10.0.0.1", "10.0.0.7", true, KeepaliveState::answering, std::nullopt};
}

Clock::duration seconds(double value) { return clockDuration(value); }

// Looks are the test's own, but a bridge that is really started still gets a
// loopback logger address where nothing answers.
LinkConfig nowhere() {
  LinkConfig config;
  config.setDevice("127.0.0.1:1");
  config.keepalivePort = 1;
  return config;
}

// A controller whose bridge, clock, looks and queues are the test's own.
class LinkControllerTest : public ::testing::Test {
 protected:
  // Returns a controller that is created but not started, so onState is in place before anything
  // can be published. The lambdas read the fixture's fields when they are called, which lets a
  // test change `now`, `snapshot` or `nextSighting` afterwards; the controller must therefore not
  // be used once the fixture is gone.
  std::shared_ptr<LinkController> make(std::uint16_t port = defaultBridgePort,
                                       bool realBridge = false) {
    LinkController::Options options;
    options.now = [this] { return now; };
    // With realBridge both options stay empty, and the controller's defaults start the real server
    // and read the real gate.
    if (!realBridge) {
      options.startBridge = [this] { startBridge(); };
      options.snapshot = [this] { return snapshot; };
    }
    options.sighting = [this](double maxAge) {
      ++looks;
      lastMaxAge = maxAge;
      return nextSighting;
    };
    // Inline, so the look has already run when lookIfDue() returns; only its result is still to
    // come through the loop.
    options.watchQueue = std::make_shared<InlineExecutor>();
    options.jobQueue = std::make_shared<InlineExecutor>();
    auto controller = LinkController::create(nowhere(), port, loop, std::move(options));
    controller->onState = [this](const LinkState& state) { published.push_back(state); };
    return controller;
  }

  // One finished look that returns `sighting`; the pause it set, in seconds.
  double look(LinkController& controller, DeviceSighting sighting) {
    // Needs the previous look to have been delivered, or lookNow() would start none. The clock
    // stands still during the call, so the difference from nextLook() is exactly the pause that
    // takeSighting() chose.
    nextSighting = std::move(sighting);
    controller.lookNow();
    loop->runPending();
    return std::chrono::duration<double>(controller.nextLook() - now).count();
  }

  std::shared_ptr<ManualMainLoop> loop = std::make_shared<ManualMainLoop>();
  Clock::time_point now = Clock::time_point() + std::chrono::hours(1);
  // Does nothing, which counts as a successful start; a test that wants a failure puts a throwing
  // function here.
  std::function<void()> startBridge = [] {};
  BridgeSnapshot snapshot;
  DeviceSighting nextSighting = nobodyAround();
  int looks = 0;
  double lastMaxAge = 0;
  std::vector<LinkState> published;
};

// start() publishes while starting the bridge, but the state then equals the one the controller
// was built with, so onState stays quiet. The look has run by that time, and its result shows only
// after runPending().
TEST_F(LinkControllerTest, FreshControllerPublishesNothingBeforeTheFirstLookEnds) {
  auto controller = make();
  controller->start();
  EXPECT_EQ(looks, 1);
  EXPECT_EQ(lastMaxAge, 2.5);
  EXPECT_EQ(loop->periods(), std::vector<double>{1.0});
  EXPECT_TRUE(published.empty());
  EXPECT_EQ(controller->state().phase, LinkPhase::starting());

  loop->runPending();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].phase, LinkPhase::waiting());
}

// The first look gives waiting. The next two give the same state and add nothing, so the count
// goes from 1 to 2 only with the found logger.
TEST_F(LinkControllerTest, EqualSightingsAreNotPublishedAgain) {
  auto controller = make();
  controller->start();
  loop->runPending();
  look(*controller, nobodyAround());
  look(*controller, nobodyAround());
  EXPECT_EQ(published.size(), 1u);
  look(*controller, answering());
  ASSERT_EQ(published.size(), 2u);
  EXPECT_EQ(published[1].phase, LinkPhase::found("10.0.0.1"));
}

// All steps share one controller, so each pause depends on the looks before it: four silent ones
// at 3 s, then 15 s from the fifth. The clock never moves, as lookNow() ignores the pause still
// running.
TEST_F(LinkControllerTest, PausesBetweenLooks) {
  struct Step {
    DeviceSighting sighting;
    double pause;
  };
  const std::vector<Step> steps = {
      {silentOn("10.0.0.7"), 3},
      {silentOn("10.0.0.7"), 3},
      {silentOn("10.0.0.7"), 3},
      {silentOn("10.0.0.7"), 3},
      {silentOn("10.0.0.7"), 15},
      {silentOn("10.0.0.7"), 15},
      // Another network starts counting again.
      {silentOn("10.0.0.8"), 3},
      {nobodyAround(), 2},
      // No address on the logger's network is the network "none".
      {silentOn(std::nullopt), 3},
      {silentOn(std::nullopt), 3},
      {silentOn(std::nullopt), 3},
      {silentOn(std::nullopt), 3},
      {silentOn(std::nullopt), 15},
      // A found logger resets the count.
      {answering(), 3},
      {silentOn("10.0.0.7"), 3},
      {silentOn("10.0.0.7"), 3},
      {silentOn("10.0.0.7"), 3},
      {silentOn("10.0.0.7"), 3},
      {silentOn("10.0.0.7"), 15},
  };
  auto controller = make();
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(look(*controller, steps[i].sighting), steps[i].pause) << "look " << i + 1;
  }
}

TEST_F(LinkControllerTest, TicksLookOnlyWhenDueAndOneAtATime) {
  auto controller = make();
  controller->start();
  EXPECT_EQ(looks, 1);
  // The look has not come back yet: no second one.
  loop->tick();
  EXPECT_EQ(looks, 1);

  loop->runPending();  // nobody around: next look in 2 s
  now += seconds(1.9);
  loop->tick();
  EXPECT_EQ(looks, 1);
  // Now exactly 2 s after the look came back. That is already due, since lookIfDue() holds back
  // only while the time is before nextLook_.
  now += seconds(0.1);
  loop->tick();
  EXPECT_EQ(looks, 2);
}

TEST_F(LinkControllerTest, PhaseFollowsTheBridgeThenTheLastLook) {
  struct Case {
    BridgeSnapshot snapshot;
    DeviceSighting sighting;
    LinkPhase phase;
  };
  // Sets only what phaseFor() reads for a busy logger. Pairing these snapshots with an answering
  // logger shows that the transfer wins over a found one, and a total of 0 falls back to working.
  auto busyWith = [](std::optional<TransferProgress> transfer) {
    BridgeSnapshot s;
    s.busy = true;
    s.transfer = std::move(transfer);
    return s;
  };
  const std::vector<Case> cases = {
      {busyWith(TransferProgress{"a_0001.xrz", 10, 100}), answering(),
       LinkPhase::downloading({"a_0001.xrz", 10, 100})},
      {busyWith(TransferProgress{"a_0001.xrz", 10, 0}), answering(), LinkPhase::working()},
      {busyWith(std::nullopt), nobodyAround(), LinkPhase::working()},
      {{}, answering(), LinkPhase::found("10.0.0.1")},
      {{}, silentOn("10.0.0.7"), LinkPhase::silent("10.0.0.7")},
      {{}, silentOn(std::nullopt), LinkPhase::waiting()},
      {{}, nobodyAround(), LinkPhase::waiting()},
      // A silent logger that answered HELLO is found.
      {{},
       DeviceSighting("127.0.0.1", std::nullopt, false, KeepaliveState::silent, true),
       LinkPhase::found("127.0.0.1")},
  };
  for (const auto& c : cases) {
    auto controller = make();
    // The look still runs under the snapshot of the case before; the phase checked below comes
    // from the publish() after the snapshot is replaced.
    look(*controller, c.sighting);
    snapshot = c.snapshot;
    controller->publish();
    EXPECT_EQ(controller->state().phase, c.phase) << title(controller->state());
  }
}

// A look taken while a download held the logger says "in use", which counts
// as found; once the link failed during that use it says nothing, and a new
// look starts. A stop or a failure of one session keeps it: no flicker to
// "Waiting for a MyChron" between found and found.
TEST_F(LinkControllerTest, ALookTakenWhileBusyIsNotASightingOnceTheLinkFailed) {
  const DeviceSighting inUse("10.0.0.1", "10.0.0.7", true, KeepaliveState::inUse, std::nullopt);
  const BridgeSnapshot::Outcome earlier{"Sent a_0001.xrz (2 KB) to x.", false, {}};
  // The last value of an outcome is linkFailed, and it alone separates the first case from the
  // second. looksAfter includes the look made during the download, so 2 means that publish()
  // started another.
  struct Case {
    std::string title;
    BridgeSnapshot::Outcome outcome;
    LinkPhase phase;
    int looksAfter;
  };
  const std::vector<Case> cases = {
      {"link failed",
       {"a_0002.xrz did not download: gone.", true, {}, true},
       LinkPhase::silent("10.0.0.7"),
       2},
      {"stopped by the user",
       {"a_0002.xrz did not download: Stopped.", true, {}, false},
       LinkPhase::found("10.0.0.1"),
       1},
      {"succeeded", {"Sent a_0002.xrz (2 KB) to x.", false, {}}, LinkPhase::found("10.0.0.1"), 1},
      {"no new outcome", earlier, LinkPhase::found("10.0.0.1"), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    looks = 0;
    snapshot = {};
    snapshot.busy = true;
    // Present while the look runs, so it is what the controller notes as the outcome before the
    // look. The last case leaves it in place and so brings no news.
    snapshot.last = earlier;
    auto controller = make();
    look(*controller, inUse);
    EXPECT_EQ(controller->state().phase, LinkPhase::working());
    // Handed out only if publish() starts a new look.
    nextSighting = silentOn("10.0.0.7");
    snapshot.busy = false;
    snapshot.last = c.outcome;
    controller->publish();
    EXPECT_EQ(controller->state().phase, c.phase) << title(controller->state());
    EXPECT_EQ(looks, c.looksAfter);
  }
}

// Neither start() nor a look is needed here: the busy snapshot alone decides the phase, and the
// stop changes the title on top of it.
TEST_F(LinkControllerTest, StateCarriesTheStopAndTheLastOutcome) {
  auto controller = make();
  snapshot.busy = true;
  snapshot.stopping = true;
  snapshot.last = BridgeSnapshot::Outcome{"Sent a_0001.xrz (2 KB) to x.", false, {}};
  controller->publish();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_TRUE(published[0].stopping);
  EXPECT_EQ(published[0].last, snapshot.last);
  EXPECT_EQ(title(published[0]), "Stopping…");
}

TEST_F(LinkControllerTest, SecondsLeftOfARunningDownload) {
  auto controller = make();
  snapshot.busy = true;
  snapshot.transfer = TransferProgress{"a_0001.xrz", 0, 3000000};
  controller->publish();
  // 990000 bytes in 9.9 s is the same speed as below, but too early for the meter to give an
  // estimate.
  now += seconds(9.9);
  snapshot.transfer->received = 990000;
  controller->publish();
  EXPECT_EQ(controller->state().secondsLeft, std::nullopt);

  now += seconds(0.1);
  snapshot.transfer->received = 1000000;
  controller->publish();
  // 1000000 bytes in 10 s make 100000 a second, and the 2000000 still missing need 20 s.
  EXPECT_EQ(controller->state().secondsLeft, 20);
  EXPECT_TRUE(hint(controller->state())->ends_with(", under a minute left"));

  // An idle snapshot passes nullopt to the meter, so no estimate outlives its download.
  snapshot = {};
  controller->publish();
  EXPECT_EQ(controller->state().secondsLeft, std::nullopt);
}

TEST_F(LinkControllerTest, GateChangesArePublishedOnTheMainThread) {
  auto controller = make();
  snapshot.busy = true;
  // Joined before the check, so onChange() has fully returned. That `published` is still empty
  // shows the thread only posted work and did not publish by itself.
  std::thread bridgeThread([gate = controller->gate()] { gate->onChange(); });
  bridgeThread.join();
  EXPECT_TRUE(published.empty());
  loop->runPending();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].phase, LinkPhase::working());
}

// The gate tells every chunk to onProgress on the downloading thread; the main loop
// hears only of the steps that change the whole percentage, and of the last.
class DownloadProgressTest : public LinkControllerTest {
 protected:
  // One percent is 10000 bytes, the unit behind the chunk sizes in these tests.
  static constexpr std::int64_t total = 1000000;

  // Leaves the controller found underneath and downloading at 0% on top. Both onChange() calls are
  // delivered by the last runPending(), after both changes to the snapshot, so the first publishes
  // 0% and the second finds nothing new.
  std::shared_ptr<LinkController> startDownload() {
    auto controller = make();
    controller->start();  // for its tick
    loop->runPending();
    look(*controller, answering());
    snapshot.busy = true;
    controller->gate()->onChange();
    snapshot.transfer = TransferProgress{"a_0012.xrz", 0, total};
    controller->gate()->onChange();
    loop->runPending();
    return controller;
  }

  // One chunk, as the gate reports it: the counters first, then the call.
  void chunk(LinkController& controller, std::int64_t received) {
    // publish() takes the counters from the snapshot, while the arguments of onProgress() only
    // decide whether to wake the loop. Set later, the new count would be missing from the state
    // that the wake publishes.
    snapshot.transfer->received = received;
    controller.gate()->onProgress(received, total);
  }

  void finish(LinkController& controller) {
    // An idle snapshot uncovers the last look again, so the phase returns to found without a new
    // one.
    snapshot = {};
    controller.gate()->onChange();
    loop->runPending();
  }

  // The percentage stands in the line twice, once from the phase and once from the title.
  std::string downloadingLine(int percent) {
    const std::string p = std::to_string(percent) + "%";
    return "state: downloading " + p + ": Downloading a_0012.xrz: " + p;
  }
};

TEST_F(DownloadProgressTest, ChunksWithinAPercentWakeNobody) {
  auto controller = startDownload();
  chunk(*controller, 1000);  // the download's first step may bring the size
  EXPECT_EQ(loop->runPending(), 1u);
  // Sends 2000 to 9000 bytes, all still 0%. The thread writes the fixture's snapshot, so it is
  // joined before the main thread touches it again.
  std::thread downloading([&] {
    for (std::int64_t received = 2000; received < total / 100; received += 1000)
      chunk(*controller, received);
  });
  downloading.join();
  EXPECT_EQ(loop->runPending(), 0u);

  // Moves past the shortest gap between two wakes, so that only the change to 1% is under test.
  now += seconds(0.1);
  chunk(*controller, total / 100);
  EXPECT_EQ(loop->runPending(), 1u);
  EXPECT_EQ(published.back().phase, LinkPhase::downloading({"a_0012.xrz", total / 100, total}));
}

TEST_F(DownloadProgressTest, ASlowDownloadPrintsEveryWholePercentInOrderThenTheEnd) {
  auto controller = startDownload();
  std::vector<std::string> lines;
  HeadlessPrinter printer([&](const std::string& line) { lines.push_back(line); });
  // Replaces the fixture's recorder, so `published` gets nothing more from here on.
  controller->onState = [&](const LinkState& state) { printer.show(state); };

  // A chunk every 10 ms, four to a percent.
  for (std::int64_t received = 2500; received <= total; received += 2500) {
    // Four chunks of 10 ms make 40 ms a percent, longer than the 33 ms or so that 30 wakes a
    // second leave between them. No percentage is skipped, and 0 to 100 gives 101 lines before the
    // final one.
    now += seconds(0.01);
    chunk(*controller, received);
    loop->runPending();
  }
  finish(*controller);

  std::vector<std::string> expected;
  for (int percent = 0; percent <= 100; ++percent) expected.push_back(downloadingLine(percent));
  expected.push_back("state: found: MyChron found at 10.0.0.1");
  EXPECT_EQ(lines, expected);
}

TEST_F(DownloadProgressTest, AFastDownloadWakesAtMost30TimesASecondYetShowsItsEnd) {
  auto controller = startDownload();
  const std::size_t before = published.size();
  // 1000 chunks in one second: a percentage lasts 10 ms.
  for (std::int64_t received = 1000; received <= total; received += 1000) {
    // At this speed 100 percentages pass in a second, so most of them must be held back.
    now += seconds(0.001);
    chunk(*controller, received);
    loop->runPending();
  }
  // Each wake finds a new byte count and so publishes exactly one state, which makes the states a
  // count of the wakes. The upper bound leaves room for one beyond 30, as the last step gets
  // through however soon it comes.
  const std::size_t wakes = published.size() - before;
  EXPECT_GE(wakes, 25u);
  EXPECT_LE(wakes, 31u);
  EXPECT_EQ(published.back().phase, LinkPhase::downloading({"a_0012.xrz", total, total}));
}

TEST_F(DownloadProgressTest, TheTickShowsAStepHeldBackBeforeAStall) {
  auto controller = startDownload();
  chunk(*controller, total / 100);  // 1%, wakes
  loop->runPending();
  // The clock has not moved since the step to 1%, so this one falls inside the shortest gap. The
  // snapshot holds the 20000 bytes all the same, and the tick reads them from there.
  chunk(*controller, 2 * total / 100);  // 2%, too soon after: held back
  EXPECT_EQ(loop->runPending(), 0u);
  EXPECT_EQ(percentage(published.back().phase.transfer()), 1);

  // The logger stalls; the next tick shows what arrived.
  loop->tick();
  EXPECT_EQ(percentage(published.back().phase.transfer()), 2);
}

TEST_F(LinkControllerTest, CallbacksDoNothingOnceTheControllerIsGone) {
  auto controller = make();
  controller->start();
  // Keeps the gate, and the callbacks set on it, alive after the controller is gone. The result of
  // the first look is still waiting in the loop at that point, so runPending() delivers both it
  // and the change to a controller that no longer exists.
  auto gate = controller->gate();
  controller.reset();
  gate->onChange();
  loop->runPending();
  loop->tick();
  EXPECT_EQ(looks, 1);
  EXPECT_TRUE(published.empty());
}

TEST_F(LinkControllerTest, BridgeStartFailures) {
  struct Case {
    std::function<void()> start;
    std::string error;
    std::string logged;
  };
  // One case for each way to a text other than the taken port: a socket error with another code
  // gives its description, any other exception its what().
  const std::vector<Case> cases = {
      {[] { throw SocketError::io(EACCES, "Could not listen on 127.0.0.1:80: Permission denied"); },
       "Could not listen on 127.0.0.1:80: Permission denied",
       "[app] WARNING: the bridge did not start: Could not listen on 127.0.0.1:80: Permission "
       "denied"},
      {[] { throw std::runtime_error("out of threads"); }, "out of threads",
       "[app] WARNING: the bridge did not start: out of threads"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    // Read when start() calls it, so it must be set before that. `published` is emptied as well,
    // since the fixture is shared by the cases.
    startBridge = c.start;
    published.clear();
    auto controller = make();
    controller->start();
    // Published by startBridge() itself, before the look has come back.
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].phase, LinkPhase::bridgeFailed(c.error));
    EXPECT_EQ(controller->bridgeError(), c.error);
    EXPECT_TRUE(log.contains(c.logged)) << c.logged;

    // Looks go on, and every phase stays bridgeFailed.
    loop->runPending();
    // A found logger changes nothing, as phaseFor() tests the bridge error first.
    look(*controller, answering());
    EXPECT_EQ(controller->state().phase, LinkPhase::bridgeFailed(c.error));
  }
}

TEST_F(LinkControllerTest, TakenPortIsReportedAndTryAgainRecovers) {
  // A listening socket on a free loopback port, held for the test.
  LoopbackPort taken;
  EXPECT_TRUE(taken.bound());
  EXPECT_TRUE(taken.listen(1));
  LogCapture log;
  auto controller = make(taken.port(), true);
  controller->start();
  std::string port = std::to_string(taken.port());
  std::string text = "Something else on this computer is already using port " + port +
                     ": most likely another copy of Vellastra, or `kartsync serve` in a terminal. "
                     "Quit it, then choose Try Again.";
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].phase, LinkPhase::bridgeFailed(text));
  EXPECT_EQ(badge(published[0]), "!");
  EXPECT_TRUE(log.contains("[app] WARNING: port " + port + " is taken"));

  // Headless mode has no Try Again to choose.
  useApplicationWording(RunMode::headless);
  // Fails again on the same port, but the text is built anew with the headless wording, which
  // makes it a new state.
  controller->startBridge();
  // The wording is shared by the whole process and must be put back for other tests. The phase
  // keeps its finished text, so the check below still sees the headless one.
  useApplicationWording(RunMode::application);
  EXPECT_EQ(controller->state().phase.text(),
            "Something else on this computer is already using port " + port +
                ": most likely another copy of Vellastra, or `kartsync serve` in a terminal. "
                "Quit it, then start Vellastra again.");

  taken.close();
  controller->startBridge();
  EXPECT_EQ(controller->bridgeError(), std::nullopt);
  // Not found or waiting, because the result of the first look has not been delivered: the loop
  // has not run in this test.
  EXPECT_EQ(controller->state().phase, LinkPhase::starting());
  // Once running, trying again changes nothing.
  controller->startBridge();
  EXPECT_EQ(controller->bridgeError(), std::nullopt);
}

}  // namespace
}  // namespace vellastra
