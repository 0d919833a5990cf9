/*
 * Runs DeviceConnection against a simulated logger on loopback and checks the kind and wording of
 * the errors it throws. The fixture holds one config, one stop flag and at most one simulator. A
 * test sets its options, calls startSimulator(), which writes the ports into the config, and only
 * then connection(), which copies the config. Tests that start a simulator for each case reset it
 * at the end of the round. The greeting bytes and the connect-failure sentences are checked apart,
 * without a connection.
 */
#include "core/link/device_connection.h"

#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/link/device_error.h"
#include "core/link/fetch.h"
#include "core/link/loopback_ports_testing.h"
#include "core/link/stop_flag.h"
#include "sim/simulator.h"

namespace vellastra {
namespace {

using ::testing::Contains;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// Each byte depends on its position, and the pattern repeats after 253 bytes, so chunks do not all
// start alike: byte 0 is 0, byte 4096 is 4096 - 16 * 253 = 48.
sim::SimFile session(std::string name, std::size_t size) {
  sim::SimFile file;
  file.name = std::move(name);
  file.bytes.resize(size);
  for (std::size_t i = 0; i < size; ++i) file.bytes[i] = static_cast<std::uint8_t>(i % 253);
  return file;
}

class DeviceConnectionTest : public ::testing::Test {
 protected:
  // The "connected in" line is logged only when verbose, and the greeting test looks for it. The
  // flag is global, so TearDown puts it back for later tests.
  void SetUp() override { Log::verbose = true; }
  void TearDown() override { Log::verbose = false; }

  void startSimulator(sim::SimOptions options = {}) {
    options.quiet = true;
    // The file is sixteen times the 4096 bytes after which the stall and drop tests cut in, so
    // their fetches cannot finish first.
    simulator.emplace(std::vector<sim::SimFile>{session("a_1.xrz", 65536)}, options);
    simulator->start();
    config.tcpPort = simulator->tcpPort();
    config.keepalivePort = simulator->udpPort();
  }

  std::shared_ptr<DeviceConnection> connection(std::shared_ptr<Keepalive> keepalive = nullptr) {
    // The stop flag is shared, not copied, so stop->set() reaches a connection already made, while
    // a later change to config does not.
    return std::make_shared<DeviceConnection>(config, std::move(keepalive), stop);
  }

  // What open() threw.
  DeviceError openFailure(DeviceConnection& opening) {
    try {
      opening.open();
    } catch (const DeviceError& error) {
      return error;
    }
    // Reached only if nothing was thrown; the placeholder error lets the caller's comparisons run
    // on after the failure is recorded.
    ADD_FAILURE() << "open succeeded";
    return DeviceError::dropped("");
  }

  LinkConfig config = [] {
    LinkConfig c;
    c.deviceHost = "127.0.0.1";
    c.frameTimeout = 2.0;
    c.connectTimeout = 2.0;
    c.keepaliveInterval = 0.05;
    // Six keepalive intervals of 0.05 fit in 0.3, so one late answer is not yet a stall, and the
    // limit stays far below the 2.0 of frameTimeout.
    c.keepaliveStall = 0.3;
    c.streamQuiet = 0.3;
    return c;
  }();
  std::shared_ptr<StopFlag> stop = std::make_shared<StopFlag>();
  std::optional<sim::Simulator> simulator;
  LogCapture log;
};

// The wire form is 12 bytes of header, 8 of payload and 8 of trailer, 28 in all; the trailer's 0E
// 00 is the payload's sum, 06 + 08, low byte first.
TEST(HelloMessageTest, IsTheGreetingByteForByte) {
  EXPECT_EQ(helloMessage(), (Bytes{0x3C, 0x68, 0x53, 0x54, 0x43, 0x50, 0x08, 0x00, 0x00, 0x00,
                                   0x00, 0x3E, 0x00, 0x00, 0x00, 0x00, 0x06, 0x08, 0x00, 0x00,
                                   0x3C, 0x53, 0x54, 0x43, 0x50, 0x0E, 0x00, 0x3E}));
}

TEST_F(DeviceConnectionTest, JudgesTheHelloReply) {
  struct Case {
    Bytes payload;
    bool familiar;
    std::string shown;
  };
  // A familiar reply is logged in parentheses, hence the closing one in the first two. The third
  // repeats the request's own 06 08, one bit away from a known reply; the last is too short to
  // have a byte 5.
  const Case cases[] = {
      {{0, 0, 0, 0, 0x06, 0x09, 0, 0}, true, " 8 B, 00 00 00 00 06 09 00 00)"},
      {{0, 0, 0, 0, 0x06, 0x19, 0, 0}, true, " 8 B, 00 00 00 00 06 19 00 00)"},
      {{0, 0, 0, 0, 0x06, 0x08, 0, 0}, false, " 8 B, 00 00 00 00 06 08 00 00"},
      {{0, 0, 0, 0, 0x06}, false, " 5 B, 00 00 00 00 06"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(hex(c.payload, 8));
    // A fresh capture each round, so the count of one below is not raised by earlier rounds.
    LogCapture lines;
    sim::SimOptions options;
    options.helloReplyPayload = c.payload;
    startSimulator(options);
    auto greeted = connection();
    // Taken after the connection was built: its lastBytes() starts at construction, so only bytes
    // that arrive later can bring it up to this time.
    const auto created = Clock::now();
    greeted->open();
    EXPECT_TRUE(
        lines.contains("[device] connecting to 127.0.0.1:" + std::to_string(config.tcpPort)));
    EXPECT_THAT(lines.lines(),
                Contains(MatchesRegex("\\[device\\] connected in [0-9]+ ms; sending HELLO")));
    EXPECT_TRUE(greeted->isOpen());
    EXPECT_EQ(greeted->helloReply(), c.payload);
    EXPECT_GE(greeted->lastBytes(), created);
    ASSERT_EQ(lines.count("HELLO answered") + lines.count("HELLO was answered"), 1u);
    // open() logs its verdict on the reply last.
    const std::string line = lines.lines().back();
    if (c.familiar) {
      EXPECT_THAT(line, StartsWith("[device] HELLO answered ("));
      EXPECT_THAT(line, EndsWith(c.shown));
    } else {
      EXPECT_THAT(line,
                  StartsWith("[device] WARNING: HELLO was answered with an unfamiliar reply: "));
      EXPECT_THAT(line, EndsWith(c.shown));
    }
    greeted->close();
    simulator.reset();
  }
}

TEST(UnreachableMessageTest, NamesTheCauseByErrorNumber) {
  const std::string noRoute =
      "This computer has no route to 10.0.0.1 (No route to host). It is probably not on the "
      "MyChron's Wi-Fi, or a firewall is blocking local network access for this app.";
  struct Case {
    SocketError error;
    std::string message;
  };
  // The four no-route cases carry the same text and differ only in number, which shows that the
  // number decides. EACCES has no sentence of its own and gets the general one with host and port.
  const Case cases[] = {
      {SocketError::connect(EHOSTUNREACH, "No route to host"), noRoute},
      {SocketError::connect(ENETUNREACH, "No route to host"), noRoute},
      {SocketError::connect(ENETDOWN, "No route to host"), noRoute},
      {SocketError::connect(EHOSTDOWN, "No route to host"), noRoute},
      {SocketError::connect(ECONNREFUSED, "Connection refused"),
       "10.0.0.1 refused the connection on port 2000. The MyChron takes one connection at a "
       "time, so Race Studio (or another copy of this helper) may be holding it."},
      {SocketError::connect(EACCES, "Permission denied"),
       "Could not connect to 10.0.0.1:2000: Permission denied."},
      {SocketError::timeout(), "Nothing answered at 10.0.0.1:2000 within the time allowed."},
      {SocketError::badAddress("10.0.0.1"),
       "Could not connect to 10.0.0.1:2000: not an IPv4 address: 10.0.0.1."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unreachableMessage(c.error, "10.0.0.1", 2000).english(), c.message);
  }
}

TEST_F(DeviceConnectionTest, RefusedConnectionIsUnreachable) {
  const LoopbackPort closed;  // bound, not listening
  config.tcpPort = closed.port();
  auto refused = connection();
  const DeviceError error = openFailure(*refused);
  EXPECT_EQ(error.kind(), DeviceError::Case::unreachable);
  EXPECT_EQ(error.description(),
            "127.0.0.1 refused the connection on port " + std::to_string(config.tcpPort) +
                ". The MyChron takes one connection at a time, so Race Studio (or another copy "
                "of this helper) may be holding it.");
  EXPECT_FALSE(refused->isOpen());
}

TEST_F(DeviceConnectionTest, HostThatIsNotAnAddressIsUnreachable) {
  // The name is not looked up but rejected as no IPv4 address. No simulator set a port, so the
  // 2000 in the message is the config's default.
  config.deviceHost = "mychron.local";
  auto named = connection();
  EXPECT_EQ(openFailure(*named).description(),
            "Could not connect to mychron.local:2000: not an IPv4 address: mychron.local.");
}

TEST_F(DeviceConnectionTest, SecondConnectionIsTurnedAwayWhileOneIsServed) {
  startSimulator();
  auto first = connection();
  // open() returns after the HELLO reply, so the logger is already serving this connection when
  // the second one tries; `first` has to stay open until then.
  first->open();
  auto second = connection();
  const DeviceError error = openFailure(*second);
  EXPECT_EQ(error.kind(), DeviceError::Case::unreachable);
  EXPECT_THAT(error.description(), HasSubstr(" refused the connection on port "));
}

TEST_F(DeviceConnectionTest, UnansweredHelloGoesQuietAfterTheFrameTimeout) {
  sim::SimOptions options;
  options.neverAnswerHello = true;
  startSimulator(options);
  // Has to be set before connection() copies the config. With no keepalive given and the stop flag
  // unset, this limit is what ends the wait.
  config.frameTimeout = 0.3;
  auto silent = connection();
  const auto start = Clock::now();
  const DeviceError error = openFailure(*silent);
  EXPECT_GE(secondsSince(start), 0.3);
  EXPECT_EQ(error.kind(), DeviceError::Case::stalled);
  EXPECT_EQ(error.description(),
            "The MyChron went quiet while this helper was waiting for the reply to HELLO.");
  // receive() threw before a payload was stored.
  EXPECT_TRUE(silent->helloReply().empty());
}

TEST_F(DeviceConnectionTest, StopFromAnotherThreadEndsTheWait) {
  sim::SimOptions options;
  options.neverAnswerHello = true;
  startSimulator(options);
  // Far above the one second allowed below, so a wait that ends in time was ended by the stop and
  // not by the timeout.
  config.frameTimeout = 30.0;
  auto waiting = connection();
  std::optional<Clock::time_point> setAt;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Taken just before the flag is set and read only after join(), so the two threads never touch
    // setAt at once.
    setAt = Clock::now();
    stop->set();
  });
  const DeviceError error = openFailure(*waiting);
  const auto endedAt = Clock::now();
  stopper.join();
  EXPECT_EQ(error.kind(), DeviceError::Case::cancelled);
  EXPECT_EQ(error.description(), "Stopped.");
  EXPECT_LT(std::chrono::duration<double>(endedAt - *setAt).count(), 1.0);
}

// A stalled logger: with the keepalive answered before, the wait ends as soon
// as both the keepalive and the connection have been silent long enough; a
// logger that never answers its keepalive is waited for the whole frameTimeout.
TEST_F(DeviceConnectionTest, StallIsNoticedThroughTheKeepalive) {
  struct Case {
    sim::Model model;
    double frameTimeout;
    std::string message;
  };
  const Case cases[] = {
      {sim::Model::fiveS, 20.0,
       "The MyChron stopped answering its keepalive while this helper was waiting for data at "
       "4096 of 1:/mem/a_1.xrz."},
      {sim::Model::five, 0.5,
       "The MyChron went quiet while this helper was waiting for data at 4096 of 1:/mem/a_1.xrz."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    sim::SimOptions options;
    options.model = c.model;
    // One stretch of 4096 bytes arrives and then nothing for 6 seconds, longer than the 5 allowed
    // below, so the stall cannot pass by itself in time. The next data awaited is at offset 4096,
    // as both messages say.
    options.stallAfterBytes = 4096;
    options.stallSeconds = 6.0;
    startSimulator(options);
    config.frameTimeout = c.frameTimeout;
    auto keepalive =
        std::make_shared<Keepalive>("127.0.0.1", config.keepalivePort, config.keepaliveInterval);
    keepalive->start();
    if (c.model == sim::Model::fiveS) {
      // The stall check needs one answer before the stall.
      const auto deadline = Clock::now() + std::chrono::seconds(5);
      // Polls for at most 5 seconds; if no answer came, the assertion below fails here and not
      // later as a puzzling mismatch of messages.
      while (keepalive->replies() == 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      ASSERT_GT(keepalive->replies(), 0);
    }
    auto watched = connection(keepalive);
    watched->open();
    TransferTrace trace;
    Bytes data;
    const auto start = Clock::now();
    try {
      fetch(*watched, "1:/mem/a_1.xrz", trace, data);
      ADD_FAILURE() << "fetch succeeded";
    } catch (const DeviceError& error) {
      EXPECT_EQ(error.kind(), DeviceError::Case::stalled);
      EXPECT_EQ(error.description(), c.message);
    }
    // The keepalive stall needs streamQuiet without TCP bytes; well before frameTimeout.
    EXPECT_LT(secondsSince(start), 5.0);
    // What arrived before the failure stays in `data`.
    EXPECT_EQ(data.size(), 4096u);
    keepalive->stop();
    watched->close();
    simulator.reset();
  }
}

TEST_F(DeviceConnectionTest, UnreadableReplyIsUnexpected) {
  struct Case {
    bool badChecksum;
    std::string fragment;
  };
  // The HELLO payload sums to 0x000f; the bad checksum is one more.
  const Case cases[] = {
      {true, " frame failed its checksum (sent 0010, computed 000f)."},
      {false, "the byte stream is out of step ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fragment);
    sim::SimOptions options;
    options.helloReplyPayload = Bytes{0, 0, 0, 0, 0x06, 0x09, 0, 0};
    // The fault strikes once, and the new simulator of each round arms it again. open() reads one
    // reply and does not retry, so one fault is enough.
    options.faultReply = sim::FaultReply::hello;
    options.badChecksumOnce = c.badChecksum;
    options.garbageOnce = !c.badChecksum;
    startSimulator(options);
    auto garbled = connection();
    const DeviceError error = openFailure(*garbled);
    EXPECT_EQ(error.kind(), DeviceError::Case::unexpected);
    EXPECT_THAT(error.description(), StartsWith("The MyChron's reply could not be read: "));
    EXPECT_THAT(error.description(), HasSubstr(c.fragment));
    garbled->close();
    simulator.reset();
  }
}

TEST_F(DeviceConnectionTest, ClosedConnectionIsNotOpen) {
  startSimulator();
  auto closing = connection();
  // Round 0 starts with a connection that was never opened, round 1 with one that was opened and
  // closed; both have to fail alike, before any socket is touched.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    try {
      closing->receive("anything");
      ADD_FAILURE() << "receive succeeded";
    } catch (const DeviceError& error) {
      EXPECT_EQ(error.kind(), DeviceError::Case::dropped);
      EXPECT_EQ(error.description(), "The connection to the MyChron is not open.");
    }
    try {
      closing->send(dataRequest(0));
      ADD_FAILURE() << "send succeeded";
    } catch (const DeviceError& error) {
      EXPECT_EQ(error.description(), "The connection to the MyChron is not open.");
    }
    if (round == 0) {
      closing->open();
      EXPECT_TRUE(closing->isOpen());
    }
    closing->close();
    closing->close();
    EXPECT_FALSE(closing->isOpen());
  }
}

TEST_F(DeviceConnectionTest, SendToALoggerThatHasGoneIsDropped) {
  startSimulator();
  auto orphaned = connection();
  orphaned->open();
  simulator.reset();
  // The first send may still be taken; the logger's reset fails a later one.
  std::optional<DeviceError> failure;
  // 200 tries 10 ms apart give the reset about 2 seconds to arrive.
  for (int i = 0; i < 200 && !failure; ++i) {
    try {
      orphaned->send(dataRequest(0));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } catch (const DeviceError& error) {
      failure = error;
    }
  }
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind(), DeviceError::Case::dropped);
  EXPECT_EQ(failure->description(),
            "The MyChron closed the connection (the other side closed the connection).");
}

TEST_F(DeviceConnectionTest, DroppedConnectionNamesTheAwaitedReply) {
  sim::SimOptions options;
  options.dropAfterBytes = 4096;
  startSimulator(options);
  auto dropping = connection();
  dropping->open();
  TransferTrace trace;
  Bytes data;
  try {
    fetch(*dropping, "1:/mem/a_1.xrz", trace, data);
    ADD_FAILURE() << "fetch succeeded";
  } catch (const DeviceError& error) {
    EXPECT_EQ(error.kind(), DeviceError::Case::dropped);
    // Only the start is compared: the offset is left open, unlike in the stall test, where it is
    // pinned to 4096.
    EXPECT_THAT(error.description(),
                StartsWith("The MyChron closed the connection while this helper was waiting for "
                           "data at "));
  }
}

}  // namespace
}  // namespace vellastra
