/*
 * Exercises the zlib header check, the retry loop, the back-off wait and the whole client, in that
 * order. The retry loop runs without a network: RetryRun plays a script of attempt outcomes and
 * records through RetryHooks what the loop did, so the table compares calls, waits and warnings
 * without any time passing. The client tests go through the AgainstSimulator fixture, which starts
 * an in-process logger with chosen faults and builds a LinkConfig with short limits for it. They
 * judge the client by the bytes it hands back, by the log captured in LogCapture and by the
 * simulator's own counters of connections and requests. The simulator has to be started before
 * config() is called.
 */
#include "core/sessions/my_chron.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/link/device_error.h"
#include "sim/quiet_simulator_testing.h"
#include "sim/session_generator.h"
#include "sim/sim_link_testing.h"
#include "sim/simulator.h"

namespace vellastra {
namespace {

// Runs the work and requires the cancelled error with its exact message. Work that returns
// normally is recorded as a failure, and an exception of another type is not caught here, so it
// fails the calling test instead of passing as a cancel.
template <class Work>
void expectCancelled(Work&& work) {
  try {
    work();
    ADD_FAILURE() << "no error";
  } catch (const DeviceError& error) {
    EXPECT_EQ(error.kind(), DeviceError::Case::cancelled);
    EXPECT_EQ(error.description(), "Stopped.");
  }
}

TEST(LooksLikeZlib, HeaderTable) {
  // The two bytes, read as one big-endian number, must divide by 31, and the low four bits of the
  // first must be 8. 0x789C is 30876 = 31 × 996 and passes; 0x7800 is 30720, which leaves 30; 0x79
  // has 9 in its low bits. Fewer than two bytes are never a header, and bytes after the second do
  // not matter.
  const std::vector<std::pair<Bytes, bool>> cases = {
      {{0x78, 0x9C}, true}, {{0x78, 0x01}, true},  {{0x78, 0xDA}, true},
      {{0x08, 0x1D}, true}, {{0x78, 0x00}, false}, {{0x79, 0x9C}, false},
      {{0x78}, false},      {{}, false},           {{0x78, 0x9C, 0x00, 0x01}, true},
  };
  for (const auto& [bytes, expected] : cases) {
    EXPECT_EQ(looksLikeZlib(bytes), expected) << hex(bytes, 8);
  }
}

// ---------------------------------------------------------------------------
// The retry loop on its own, with recorded hooks instead of a network.

struct Scripted {
  std::optional<DeviceError> error;  // none: the attempt succeeds
  std::int64_t brings = 0;           // bytes the attempt adds before it fails
};

Scripted fails(DeviceError error, std::int64_t brings = 0) { return {std::move(error), brings}; }
Scripted succeeds() { return {}; }

std::vector<Scripted> repeated(std::size_t count, const Scripted& each) {
  return std::vector<Scripted>(count, each);
}

struct RetryCase {
  // Shown through SCOPED_TRACE, so that a failure inside the loop over the cases names its row.
  std::string title;
  // The budget, config.attempts. Zero and negative values still give one attempt. The top of the
  // range matters as well: 2^57 × attemptsPerBudgetAtMost is 2^63, one past the largest
  // std::int64_t, so the bound on all attempts must be worked out without overflowing.
  std::int64_t attempts;
  double retryDelay;
  // One entry per expected attempt. A loop that goes on past the end of it gets std::out_of_range
  // from RetryRun.
  std::vector<Scripted> script;
  std::int64_t calls;
  // The exact lengths in order. The final failure has none, since the loop gives up without
  // waiting.
  std::vector<double> waits;
  std::vector<std::string> warnings;
  // Empty when the loop is expected to return normally.
  std::optional<DeviceError::Case> thrown;
  std::string thrownMessage;
};

// Runs the loop over a script of attempt outcomes and records what it did.
class RetryRun {
 public:
  // Keeps a reference to the case, so the case must outlive the run.
  explicit RetryRun(const RetryCase& c) : c_(c) {
    config_.attempts = c.attempts;
    config_.retryDelay = c.retryDelay;
  }

  void run() {
    RetryHooks hooks;
    hooks.dropConnection = [&] { ++connectionsDropped; };
    // The loop drops the keepalive before it waits, so at this moment the wait that belongs to it
    // is not yet recorded: at the first drop the count is 1 and waits is still empty. The opposite
    // order would make the two numbers differ.
    hooks.dropKeepalive = [&] {
      ++keepalivesDropped;
      EXPECT_EQ(keepalivesDropped, std::int64_t(waits.size() + 1)) << "dropped before the wait";
    };
    hooks.backingOff = [&](const BackOff& backOff) { backOffs.push_back(backOff); };
    // Takes the place of waitUnlessStopped, so that a back-off is recorded and costs no time.
    hooks.wait = [&](double seconds, const StopFlag&) { waits.push_back(seconds); };
    // The loop compares this total across an attempt to tell whether the attempt brought bytes.
    hooks.held = [&] { return held; };
    retryLoop(
        config_, stop, "Reading the session list", [&] { attempt(); }, hooks);
  }

  StopFlag stop;
  std::int64_t calls = 0, connectionsDropped = 0, keepalivesDropped = 0, held = 0;
  std::vector<double> waits;
  std::vector<BackOff> backOffs;

 private:
  void attempt() {
    // at() throws std::out_of_range when the loop makes more attempts than scripted. That is not a
    // DeviceError, so the loop passes it on at once and the case fails instead of running on.
    const Scripted& next = c_.script.at(std::size_t(calls++));
    // Added before the throw: a download keeps what arrived before the link broke, and the loop
    // must see the gain of the attempt that failed.
    held += next.brings;
    if (next.error) throw *next.error;
  }

  const RetryCase& c_;
  LinkConfig config_;
};

// Keeps the captured order, so that comparing with the expected list checks the sequence of
// warnings as well as their text.
std::vector<std::string> warningsIn(const LogCapture& capture) {
  std::vector<std::string> warnings;
  for (const std::string& line : capture.lines()) {
    if (line.starts_with("[device] WARNING: ")) warnings.push_back(line);
  }
  return warnings;
}

TEST(RetryLoop, TableOfScripts) {
  // The warning joins the error's text and ". Reconnecting", after dropping one final full stop
  // from the text. "x." therefore gives "x. Reconnecting", while "Gone.." keeps one of its two and
  // gives "Gone.. Reconnecting".
  const std::string w = "[device] WARNING: Reading the session list failed: ";
  // In the row about attempts that bring bytes the budget is 2. The first two failures each add
  // 100 bytes, so the next attempt is still 1 of 2 and the wait stays at one delay. The third adds
  // nothing and is the first to count: 1 × 0.5 s, then attempt 2 of 2. The fourth gains again and
  // leaves the count alone. The fifth gains nothing, uses up the budget, and its error "Gone."
  // comes out.
  const std::vector<RetryCase> cases = {
      {"two failures then success",
       3,
       0.5,
       {fails(DeviceError::stalled("x.")), fails(DeviceError::dropped("no stop")), succeeds()},
       3,
       {0.5, 1.0},
       {w + "x. Reconnecting in 0.5 s (attempt 2 of 3).",
        w + "no stop. Reconnecting in 1.0 s (attempt 3 of 3)."},
       std::nullopt,
       ""},
      {"only one final full stop is dropped",
       2,
       1.0,
       {fails(DeviceError::unreachable("Gone..")), succeeds()},
       2,
       {1.0},
       {w + "Gone.. Reconnecting in 1.0 s (attempt 2 of 2)."},
       std::nullopt,
       ""},
      {"attempts 1: the first failure is final",
       1,
       1.0,
       {fails(DeviceError::stalled("Quiet."))},
       1,
       {},
       {},
       DeviceError::Case::stalled,
       "Quiet."},
      {"attempts 0: exactly one attempt",
       0,
       1.0,
       {fails(DeviceError::dropped("Closed."))},
       1,
       {},
       {},
       DeviceError::Case::dropped,
       "Closed."},
      {"negative attempts: exactly one attempt",
       -4,
       1.0,
       {fails(DeviceError::unexpected("Odd."))},
       1,
       {},
       {},
       DeviceError::Case::unexpected,
       "Odd."},
      {"notFound is not retried",
       8,
       1.0,
       {fails(DeviceError::notFound("No such session."))},
       1,
       {},
       {},
       DeviceError::Case::notFound,
       "No such session."},
      {"cancelled is not retried",
       8,
       1.0,
       {fails(DeviceError::cancelled(stoppedMessage))},
       1,
       {},
       {},
       DeviceError::Case::cancelled,
       stoppedMessage},
      {"exhausted attempts pass on the last error",
       3,
       0.3,
       {fails(DeviceError::stalled("First.")), fails(DeviceError::stalled("Second.")),
        fails(DeviceError::dropped("Third."))},
       3,
       {0.3, 0.6},
       {w + "First. Reconnecting in 0.3 s (attempt 2 of 3).",
        w + "Second. Reconnecting in 0.6 s (attempt 3 of 3)."},
       DeviceError::Case::dropped,
       "Third."},
      {"attempts that bring bytes do not use up the budget",
       2,
       0.5,
       {fails(DeviceError::dropped("Cut."), 100), fails(DeviceError::dropped("Cut."), 100),
        fails(DeviceError::dropped("Cut.")), fails(DeviceError::dropped("Cut."), 100),
        fails(DeviceError::dropped("Gone."))},
       5,
       {0.5, 0.5, 0.5, 0.5},
       {w + "Cut. Reconnecting in 0.5 s to go on at byte 100; attempts that bring bytes do not "
            "count (attempt 1 of 2).",
        w + "Cut. Reconnecting in 0.5 s to go on at byte 200; attempts that bring bytes do not "
            "count (attempt 1 of 2).",
        w + "Cut. Reconnecting in 0.5 s (attempt 2 of 2).",
        w + "Cut. Reconnecting in 0.5 s to go on at byte 300; attempts that bring bytes do not "
            "count (attempt 2 of 2)."},
       DeviceError::Case::dropped,
       "Gone."},
      {"attempts near the top of the range still retry",
       std::int64_t{1} << 57,
       0.5,
       {fails(DeviceError::dropped("Cut.")), succeeds()},
       2,
       {0.5},
       {w + "Cut. Reconnecting in 0.5 s (attempt 2 of 144115188075855872)."},
       std::nullopt,
       ""},
      {"the largest attempts retry after an attempt that brought bytes",
       std::numeric_limits<std::int64_t>::max(),
       0.5,
       {fails(DeviceError::dropped("Cut."), 100), succeeds()},
       2,
       {0.5},
       {w + "Cut. Reconnecting in 0.5 s to go on at byte 100; attempts that bring bytes do not "
            "count (attempt 1 of 9223372036854775807)."},
       std::nullopt,
       ""},
      {"bytes never make an error retryable",
       8,
       1.0,
       {fails(DeviceError::cancelled(stoppedMessage), 100)},
       1,
       {},
       {},
       DeviceError::Case::cancelled,
       stoppedMessage},
  };
  for (const RetryCase& c : cases) {
    SCOPED_TRACE(c.title);
    LogCapture capture;
    RetryRun run(c);
    if (c.thrown) {
      try {
        run.run();
        ADD_FAILURE() << "no error";
      } catch (const DeviceError& error) {
        EXPECT_EQ(error.kind(), *c.thrown);
        EXPECT_EQ(error.description(), c.thrownMessage);
      }
    } else {
      EXPECT_NO_THROW(run.run());
    }
    EXPECT_EQ(run.calls, c.calls);
    EXPECT_EQ(run.waits, c.waits);
    // Each failed attempt drops the connection, the final one included; a successful last attempt
    // keeps it. Two failures and a success make 3 calls and 2 drops, three failures make 3 and 3.
    EXPECT_EQ(run.connectionsDropped, c.calls - (c.thrown ? 0 : 1));
    // The keepalive is dropped for a wait, not for a failure as such, so the last error leaves it
    // to the caller.
    EXPECT_EQ(run.keepalivesDropped, std::int64_t(c.waits.size()));
    EXPECT_EQ(warningsIn(capture), c.warnings);
    // The front end hears the wait and the attempt that the warning names.
    ASSERT_EQ(run.backOffs.size(), c.warnings.size());
    for (std::size_t i = 0; i < c.warnings.size(); ++i) {
      const BackOff& told = run.backOffs[i];
      EXPECT_EQ(told.seconds, c.waits[i]);
      EXPECT_TRUE(c.warnings[i].ends_with("(attempt " + std::to_string(told.attempt) + " of " +
                                          std::to_string(told.attempts) + ")."))
          << c.warnings[i];
    }
  }
}

// Attempts that each bring a little still end, after attemptsPerBudgetAtMost
// times the budget.
TEST(RetryLoop, AttemptsThatBringBytesAreBoundedToo) {
  // A budget of 2 allows 2 × 64 = 128 attempts in all. The script holds one entry more, so that a
  // loop going one too far shows up as 129 calls and not as an exhausted script.
  const std::int64_t all = 2 * attemptsPerBudgetAtMost;
  RetryCase c{
      "",    2,  0.0, repeated(std::size_t(all) + 1, fails(DeviceError::dropped("Cut."), 1)),
      all,   {}, {},  DeviceError::Case::dropped,
      "Cut."};
  RetryRun run(c);
  EXPECT_THROW(run.run(), DeviceError);
  EXPECT_EQ(run.calls, all);
  // Each attempt adds one byte, so the bytes held equal the attempts made: not one of them counted
  // against the budget, and the overall bound alone ended the loop.
  EXPECT_EQ(run.held, all);
}

TEST(RetryLoop, OtherErrorsPassThroughUntouched) {
  LinkConfig config;
  StopFlag stop;
  int calls = 0, dropped = 0, waits = 0;
  RetryHooks hooks;
  // Must stay unused: an error that is not a DeviceError says nothing about the link, so the
  // connection is kept and there is no back-off.
  hooks.dropConnection = [&] { ++dropped; };
  hooks.wait = [&](double, const StopFlag&) { ++waits; };
  EXPECT_THROW(retryLoop(
                   config, stop, "Download a_0001.xrz",
                   [&] {
                     ++calls;
                     throw std::runtime_error("not a device error");
                   },
                   hooks),
               std::runtime_error);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(dropped, 0);
  EXPECT_EQ(waits, 0);
}

TEST(RetryLoop, StopBeforeTheFirstAttemptOrDuringTheWait) {
  LinkConfig config;
  config.attempts = 5;
  {
    StopFlag stop;
    // The flag is checked before the first attempt, so the work is never called.
    stop.set();
    int calls = 0;
    expectCancelled([&] { retryLoop(config, stop, "x", [&] { ++calls; }); });
    EXPECT_EQ(calls, 0);
  }
  {
    StopFlag stop;
    int calls = 0;
    RetryHooks hooks;
    // Sets the flag from inside the wait, as a cancel from another thread would. The budget of 5
    // is far from used up, so it is the check after the wait that prevents a second call. The
    // other hooks stay empty here, so the loop must cope with hooks that are not set.
    hooks.wait = [&](double, const StopFlag&) { stop.set(); };
    expectCancelled([&] {
      retryLoop(
          config, stop, "x",
          [&] {
            ++calls;
            throw DeviceError::stalled("Quiet.");
          },
          hooks);
    });
    EXPECT_EQ(calls, 1);
  }
}

TEST(BackOffWait, WaitsTheDelayUnlessStopped) {
  StopFlag stop;
  auto start = Clock::now();
  waitUnlessStopped(0.15, stop);
  EXPECT_GE(secondsSince(start), 0.15);

  // None of these is a time to wait. NaN needs its own care, because every ordering comparison
  // with it is false and a plain test for `<= 0` would let it through.
  for (double odd : {0.0, -1.0, std::nan("")}) {
    start = Clock::now();
    waitUnlessStopped(odd, stop);
    EXPECT_LT(secondsSince(start), 0.1) << odd;
  }

  // With an infinite delay nothing but the flag can end the wait. Infinity also does not fit a
  // clock duration, so the wait cannot simply be converted to a deadline.
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop.set();
  });
  start = Clock::now();
  waitUnlessStopped(std::numeric_limits<double>::infinity(), stop);
  EXPECT_LT(secondsSince(start), 1.0) << "a stop ends the wait";
  // The thread uses `stop` by reference and must have ended before `stop` goes out of scope. The
  // check above is an EXPECT, which does not return early and so cannot skip the join.
  stopper.join();
}

// ---------------------------------------------------------------------------
// The client against our simulated logger, in-process on loopback.

class AgainstSimulator : public ::testing::Test {
 protected:
  static constexpr std::int64_t fileSize = 50000;

  void startSimulator(sim::SimOptions options = {}) {
    files_ = sim::generateSessions(3, 7, {fileSize});
    // When a simulator is already running, the new one starts before the assignment destroys the
    // old one.
    simulator_ = sim::startQuietSimulator(files_, std::move(options));
  }

  // Short limits, so that every failure and back-off takes a fraction of a second.
  LinkConfig config() const {
    // Dereferences simulator_, so a simulator must be running. A test that wants the address of a
    // logger that has gone takes the config before the reset.
    LinkConfig config = sim::quickLinkTo(*simulator_);
    config.frameTimeout = 5.0;
    config.attempts = 6;
    config.keepaliveInterval = 0.05;
    // Six keepalive intervals long, and far below frameTimeout: the stalled download is expected
    // to be noticed through the missing keepalive replies, not through the frame limit.
    config.keepaliveStall = 0.3;
    config.streamQuiet = 0.3;
    return config;
  }

  const sim::SimFile& file(std::size_t index) const { return files_.at(index); }

  // Builds the entry from the file itself, so that a download can be tested without reading the
  // list first. Fields other than name and size keep their defaults.
  static SessionInfo listed(const sim::SimFile& file) {
    SessionInfo info;
    info.name = file.name;
    info.bytes = std::int64_t(file.bytes.size());
    return info;
  }

  std::vector<sim::SimFile> files_;
  std::unique_ptr<sim::Simulator> simulator_;
};

std::vector<std::string> namesOf(const std::vector<SessionInfo>& sessions) {
  std::vector<std::string> names;
  for (const SessionInfo& info : sessions) names.push_back(info.name);
  return names;
}

TEST_F(AgainstSimulator, ListsAndDownloadsOverOneConnection) {
  startSimulator();
  MyChron client(config());
  const auto sessions = client.listSessions();
  EXPECT_EQ(namesOf(sessions),
            (std::vector<std::string>{file(0).name, file(1).name, file(2).name}));
  // An ASSERT, since the next line dereferences the optional.
  ASSERT_TRUE(client.lastList());
  EXPECT_EQ(*client.lastList(), sessions);

  std::vector<std::int64_t> held;
  const Bytes bytes = client.download(sessions[1], [&](std::int64_t now, std::int64_t total) {
    EXPECT_EQ(total, fileSize);
    held.push_back(now);
  });
  EXPECT_EQ(bytes, file(1).bytes);
  ASSERT_FALSE(held.empty());
  EXPECT_EQ(held.back(), fileSize);
  EXPECT_TRUE(std::is_sorted(held.begin(), held.end()));
  EXPECT_EQ(client.lastTrace().bytes, fileSize);
  // Progress is told once per chunk, so the calls counted here must match the trace.
  EXPECT_EQ(client.lastTrace().chunks, std::int64_t(held.size()));
  EXPECT_EQ(simulator_->connectionsServed(), 1) << "the connection is kept between requests";

  // Replies arrive on the keepalive's own schedule, possibly after the download has ended, so the
  // test polls up to a deadline instead of checking once.
  const auto deadline = Clock::now() + std::chrono::seconds(3);
  while (client.keepaliveReplies() == 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GT(client.keepaliveReplies(), 0);
  client.finish();
  // finish() drops the keepalive, and without one the count reads 0.
  EXPECT_EQ(client.keepaliveReplies(), 0);
}

struct FaultCase {
  std::string title;
  std::function<void(sim::SimOptions&)> fault;
  // Text that follows "Download <name> " in the log; it must appear exactly once, as there is a
  // single retry.
  std::string warning;  // the retry warning names what went wrong
  // Shows which way the second attempt went: on from the bytes held, or from the start because the
  // logger ignored the offset.
  std::string alsoLogged;
};

// Every fault breaks the first connection part way through the file; the
// retries must still hand back the source's bytes, each exactly once.
TEST_F(AgainstSimulator, BrokenDownloadsStillYieldTheWholeFile) {
  const std::string retry = "[device] WARNING: Download ";
  const std::vector<FaultCase> cases = {
      {"dropped and resumed", [](sim::SimOptions& o) { o.dropAfterBytes = 20000; },
       "failed: The MyChron closed the connection", "resuming at byte"},
      {"dropped, logger does not resume",
       [](sim::SimOptions& o) {
         o.dropAfterBytes = 20000;
         o.noResume = true;
       },
       "failed: The MyChron closed the connection", "did not resume at byte"},
      {"stalled, noticed through the keepalive",
       [](sim::SimOptions& o) {
         o.stallAfterBytes = 20000;
         o.stallSeconds = 2.0;
       },
       "failed: The MyChron stopped answering its keepalive", "resuming at byte"},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.title);
    sim::SimOptions options;
    c.fault(options);
    startSimulator(options);
    LogCapture capture;
    MyChron client(config());
    std::vector<double> backOffs;
    // The client has closed its connection by now; the logger takes the next
    // one only once it has seen that, which on a loaded machine can take
    // longer than the back-off.
    client.onBackOff = [&](const BackOff& backOff) {
      backOffs.push_back(backOff.seconds);
      EXPECT_TRUE(simulator_->waitUntilFree(10.0)) << "the simulator still holds the connection";
    };
    // A stall can only be told from the keepalive once the logger has answered
    // it, so let the first connection see a reply before the file starts.
    client.listSessions();
    const auto answered = Clock::now() + std::chrono::seconds(10);
    while (client.keepaliveReplies() == 0 && Clock::now() < answered) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(client.keepaliveReplies(), 0);
    // Reading the list has already left entries among the requested offsets. Their number is
    // remembered so that the search below starts at the download's own requests.
    const std::size_t listRequests = simulator_->requestedOffsets().size();
    EXPECT_EQ(client.download(listed(file(0))), file(0).bytes);
    EXPECT_EQ(capture.count(retry + file(0).name + " " + c.warning), 1u);
    // The broken attempt brought bytes, so the wait is a single retryDelay.
    EXPECT_EQ(backOffs, std::vector<double>{config().retryDelay}) << "told once, before the wait";
    EXPECT_TRUE(capture.contains(c.alsoLogged));
    // No mismatch between listed and received size: a restart from the beginning must not leave
    // the earlier bytes in front of the new ones.
    EXPECT_EQ(capture.count("the list says"), 0u);
    EXPECT_EQ(client.lastTrace().bytes, fileSize);
    // The first connection, which also served the list, and one reconnection.
    EXPECT_EQ(simulator_->connectionsServed(), 2);
    // Within one attempt the offsets rise, so the first pair that does not rise marks the retry.
    // With offsets of, say, 0, 8000, 16000, 12000, the search returns the position of 16000, and
    // the element after it, 12000, is where the retry began.
    const auto offsets = simulator_->requestedOffsets();
    const auto back =
        std::adjacent_find(offsets.begin() + listRequests, offsets.end(), std::greater_equal<>());
    // Without such a pair the search returns end(), and stepping past that below would be
    // undefined, hence an ASSERT.
    ASSERT_NE(back, offsets.end());
    EXPECT_GT(*std::next(back), 0) << "the retry asks for the first byte missing";
    // Ends this case's logger before the next one starts. The client still exists, but its
    // onBackOff uses simulator_, so no request may follow.
    simulator_.reset();
  }
}

// A link that drops every 64 KiB still brings a 1 MiB session home, since
// every attempt adds to what is held.
TEST_F(AgainstSimulator, ADownloadThatKeepsGainingIsNotCutShortByTheBudget) {
  files_ = sim::generateSessions(1, 7, {1 << 20});
  sim::SimOptions options;
  // 1 MiB in pieces of 64 KiB takes about 16 connections, well beyond the 6 attempts of config(),
  // yet far below the overall bound of 6 × 64 = 384.
  options.dropEveryBytes = 64 << 10;
  simulator_ = sim::startQuietSimulator(files_, std::move(options));
  LinkConfig quick = config();
  // Every drop costs one back-off, so the delay is kept tiny to keep the sum of them small.
  quick.retryDelay = 0.01;
  MyChron client(quick);
  EXPECT_EQ(client.download(listed(file(0))), file(0).bytes);
  // More than the budget of 6 is what matters; the exact number is left open.
  EXPECT_GT(simulator_->connectionsServed(), 8);
}

TEST_F(AgainstSimulator, CancelDuringTheBackOffEndsIt) {
  sim::SimOptions options;
  options.dropAfterBytes = 20000;
  startSimulator(options);
  LinkConfig slow = config();
  // Long enough that the test cannot pass by sitting the wait out.
  slow.retryDelay = 30.0;
  MyChron client(slow);
  LogCapture capture;
  std::optional<Clock::time_point> cancelledAt;
  std::thread stopper([&] {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    // The warning is logged before the wait begins, so seeing it means that the first attempt has
    // failed and the back-off is due. The deadline lets the thread end even if the line never
    // comes.
    while (!capture.contains("Reconnecting in 30.0 s") && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Written by the thread and read after join(), which orders the two accesses without a lock.
    cancelledAt = Clock::now();
    client.cancel();
  });
  expectCancelled([&] { client.download(listed(file(0))); });
  stopper.join();
  ASSERT_TRUE(cancelledAt);
  EXPECT_LT(secondsSince(*cancelledAt), 1.0) << "a stop ends the wait";
  EXPECT_TRUE(client.isCancelled());
  EXPECT_EQ(simulator_->connectionsServed(), 1) << "no reconnection after the cancel";
}

TEST_F(AgainstSimulator, CancelBeforeAnyRequestNeverContactsTheLogger) {
  startSimulator();
  MyChron client(config());
  EXPECT_FALSE(client.isCancelled());
  client.cancel();
  EXPECT_TRUE(client.isCancelled());
  expectCancelled([&] { client.listSessions(); });
  expectCancelled([&] { client.download(listed(file(0))); });
  expectCancelled([&] { client.session(file(0).name); });
  // Gives a stray connection or keepalive, which at 0.05 s would come round twice, time to show up
  // in the counters.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(simulator_->connectionsServed(), 0);
  EXPECT_EQ(simulator_->keepalivesReceived(), 0);
  EXPECT_EQ(client.keepaliveReplies(), 0);
}

void expectNotFound(MyChron& client, const std::string& name, const std::string& message) {
  try {
    client.session(name);
    ADD_FAILURE() << "found " << name;
  } catch (const DeviceError& error) {
    EXPECT_EQ(error.kind(), DeviceError::Case::notFound);
    EXPECT_EQ(error.description(), message);
  }
}

TEST_F(AgainstSimulator, SessionLookupUsesTheCacheThenOneFreshList) {
  startSimulator();
  MyChron client(config());
  const std::string upper = "A_0002.XRZ";
  // The lookups below rely on this generated name; the upper-case spelling must find it, so
  // matching ignores case.
  ASSERT_EQ(file(1).name, "a_0002.xrz");

  EXPECT_EQ(client.session(upper).name, "a_0002.xrz") << "no cache yet: the list is read";
  EXPECT_EQ(simulator_->connectionsServed(), 1);
  const auto afterList = simulator_->dataRequests();

  // With the connection closed, any further request would have to open a second one. The count
  // staying at 1 therefore proves that the cached list answered.
  client.finish();
  EXPECT_EQ(client.session(upper).bytes, fileSize);
  EXPECT_EQ(client.session("a_0003.xrz").name, "a_0003.xrz");
  // A malformed name is refused for its form, without a fresh list.
  expectNotFound(client, "bad name", "bad name is not a session file name.");
  EXPECT_EQ(simulator_->connectionsServed(), 1) << "answered from the cached list";
  EXPECT_EQ(simulator_->dataRequests(), afterList);

  // Well formed but not in the cache: a new session may have been recorded since, so the list is
  // read once more before the lookup fails.
  expectNotFound(client, "z_9999.xrz", "The MyChron has no session called z_9999.xrz.");
  EXPECT_EQ(simulator_->connectionsServed(), 2) << "one fresh list before giving up";
}

TEST_F(AgainstSimulator, EmptyFileFailsOnceAndOddSizesOnlyWarn) {
  // Makes two blank files; the first keeps its empty content and gets just a name.
  files_.resize(2);
  files_[0].name = "e_0001.xrz";
  files_[1].name = "f_0001.xrz";
  files_[1].bytes = Bytes(10000, 0x5a);
  simulator_ = sim::startQuietSimulator(files_);

  LogCapture capture;
  MyChron client(config());
  try {
    client.download(listed(file(0)));
    ADD_FAILURE() << "an empty file was accepted";
  } catch (const DeviceError& error) {
    // An empty answer would be the same on a second try, so it ends the download although config()
    // allows 6 attempts.
    EXPECT_EQ(error.kind(), DeviceError::Case::unexpected);
    EXPECT_EQ(error.description(), "The MyChron sent an empty file for e_0001.xrz.");
  }
  EXPECT_FALSE(capture.contains("Reconnecting")) << "an empty file is not retried";

  SessionInfo info = listed(file(1));
  // Deliberately different from the 10000 bytes the logger holds. What arrives is returned as it
  // is, and the difference is merely logged.
  info.bytes = 12345;
  EXPECT_EQ(client.download(info), file(1).bytes);
  EXPECT_EQ(capture.count("[device] WARNING: f_0001.xrz: the list says 12345 bytes, 10000 arrived"),
            1u);
  EXPECT_TRUE(capture.contains("[device] f_0001.xrz: 10 KB in "));
}

// "1:/mem/" and the name must fit the file request's 31 bytes: a longer name
// is never sent cut short (the logger might have a file of the cut name).
TEST_F(AgainstSimulator, ANameTooLongForTheFileRequestIsNotAskedFor) {
  // "1:/mem/" takes 7 of the 31 bytes, which leaves 24: 20 letters and ".xrz" just fit, and one
  // more letter makes 32.
  const std::string fits = std::string(20, 'f') + ".xrz";     // 24 characters
  const std::string tooLong = std::string(21, 'l') + ".xrz";  // 25
  files_ = sim::generateSessions(2, 7, {5000});
  files_[0].name = fits;
  files_[1].name = tooLong;
  simulator_ = sim::startQuietSimulator(files_);
  MyChron client(config());
  try {
    client.download(listed(file(1)));
    ADD_FAILURE() << "a name too long was asked for";
  } catch (const DeviceError& error) {
    EXPECT_EQ(error.kind(), DeviceError::Case::nameTooLong);
    EXPECT_EQ(error.description(), "The name " + tooLong +
                                       " is too long for the MyChron's file request, which holds "
                                       "at most 24 characters of a session name.");
  }
  // The length is checked before a connection is opened. The same client then downloads the
  // longest name that fits, so the refusal leaves it usable.
  EXPECT_EQ(simulator_->connectionsServed(), 0);
  EXPECT_EQ(client.download(listed(file(0))), file(0).bytes);
}

TEST_F(AgainstSimulator, GreetsOnlyALoggerThatAnswersHello) {
  startSimulator();
  EXPECT_TRUE(MyChron::greets(config(), 1.0));

  sim::SimOptions silent;
  silent.neverAnswerHello = true;
  startSimulator(silent);
  const auto start = Clock::now();
  EXPECT_FALSE(MyChron::greets(config(), 0.3));
  // config() sets frameTimeout to 5 s, so staying under 2 s shows that the 0.3 s limit took
  // effect.
  EXPECT_LT(secondsSince(start), 2.0) << "`within` lowers frameTimeout";

  const LinkConfig nobody = config();
  simulator_.reset();
  // A refused connection counts as no greeting and gives false, not an exception.
  EXPECT_FALSE(MyChron::greets(nobody, 1.0)) << "nothing listens any more";
}

}  // namespace
}  // namespace vellastra
