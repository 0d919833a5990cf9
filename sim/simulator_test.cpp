/*
 * Drives the simulator through real TCP and UDP sockets and checks what comes back against the
 * served sessions and the simulator's own counters. In the fixture tests, start() puts a simulator
 * in place, a TestPeer connects to its port, open() sends the hello and the file request, and
 * download() asks for data at rising offsets. Faults are chosen through SimOptions before the
 * start, so a test that needs other faults starts another simulator. The lifecycle tests at the
 * end manage their own simulators, to check repeated stops, reuse of ports and rejected options.
 */
#include "sim/simulator.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/base/clock.h"
#include "sim/quiet_simulator_testing.h"
#include "sim/session_generator.h"
#include "sim/test_peer_testing.h"

namespace vellastra::sim {
namespace {

using testing::dataRequest;
using testing::fileRequest;
using testing::helloRequest;
using testing::RawFrame;
using testing::TestPeer;
using testing::u32At;
// Two sessions: one of 10000 bytes (three chunks: 4096, 4096, 1808) and one
// of 5000.
class SimulatorTest : public ::testing::Test {
 protected:
  // May be called again within a test. The new simulator is already running when the assignment
  // destroys the old one, so the two need different ports. Counters and one-time faults begin
  // afresh, and references from session() no longer hold.
  void start(SimOptions options = {}) {
    simulator_ = startQuietSimulator(generateSessions(2, 7, {10000, 5000}), std::move(options));
  }
  // The 10000-byte session. The reference points into the current simulator's store, so don't keep
  // it across another start().
  const Bytes& session() const { return simulator_->store().files()[0].bytes; }
  // Must name the same file as session(), because tests ask for this name and compare the bytes
  // with session().
  const std::string sessionName = "1:/mem/a_0001.xrz";

  // HELLO, then the file request; returns the size of its (last) header.
  std::uint32_t open(TestPeer& peer, const std::optional<std::string>& name) {
    peer.exchange(helloRequest());
    const Bytes header = peer.exchange(fileRequest(name));
    // The header carries the file size as a 32-bit number at byte 16.
    return u32At(header, 16);
  }

  // Data requests from `offset` until `size` bytes are there.
  Bytes download(TestPeer& peer, std::uint32_t size, std::uint32_t offset = 0) {
    Bytes data;
    // Each request starts where the received bytes end. With size 10000 and offset 4096 it asks
    // for 4096 and 8192, and returns the 5904 bytes from the offset on, not the whole file.
    while (offset + data.size() < size) {
      const Bytes reply =
          peer.exchange(dataRequest(static_cast<std::uint32_t>(offset + data.size())));
      EXPECT_EQ(u32At(reply, 0), offset + data.size());
      // The first four bytes repeat the offset, so a reply this short brings no data. Without the
      // break, a failed connection would keep the loop running for ever.
      if (reply.size() <= 4) break;
      data.insert(data.end(), reply.begin() + 4, reply.end());
    }
    return data;
  }

  // Null until start(). As a fixture member it outlives the peers that are local to a test body.
  std::unique_ptr<Simulator> simulator_;
};

TEST_F(SimulatorTest, HelloReplyIsTheModelsOrTheOverride) {
  struct Case {
    Model model;
    std::optional<Bytes> override;
    Bytes expectedAt4;  // bytes 4 and on that the reply must carry
    std::size_t length;
  };
  // The third override differs from the model's own reply in byte 5 (0x08, not 0x09), which shows
  // that the override wins. The last one has five bytes, so the payload is sent at its own length
  // and not padded to 8; its byte 4 is the 5.
  const std::vector<Case> cases = {
      {Model::fiveS, std::nullopt, {0x06, 0x09}, 8},
      {Model::five, std::nullopt, {0x06, 0x19}, 8},
      {Model::fiveS, Bytes{0, 0, 0, 0, 0x06, 0x08, 0, 0}, {0x06, 0x08}, 8},
      {Model::fiveS, Bytes{1, 2, 3, 4, 5}, {5}, 5},
  };
  for (const Case& c : cases) {
    SimOptions options;
    options.model = c.model;
    options.helloReplyPayload = c.override;
    start(options);
    TestPeer peer(simulator_->tcpPort());
    peer.send(helloRequest());
    const std::optional<RawFrame> reply = peer.readFrame();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->payload.size(), c.length);
    EXPECT_TRUE(std::equal(c.expectedAt4.begin(), c.expectedAt4.end(), reply->payload.begin() + 4));
    EXPECT_EQ(reply->checksum, testing::sumOf(reply->payload));
    // One, not a running total, because each case has a new simulator.
    EXPECT_EQ(simulator_->helloRequests(), 1);
  }
}

TEST_F(SimulatorTest, ServesTheListAndSessionsByteForByte) {
  SimOptions options;
  options.chunkSize = 100;  // the list takes several chunks too
  start(options);
  TestPeer peer(simulator_->tcpPort());
  const std::uint32_t listSize = open(peer, std::nullopt);
  const std::string listText = simulator_->store().listText(true, true);
  ASSERT_EQ(listSize, listText.size());
  const Bytes list = download(peer, listSize);
  EXPECT_EQ(std::string(list.begin(), list.end()), listText);

  // A second file request on the same connection needs no new hello; the data requests after it
  // read the session instead of the list.
  const Bytes header = peer.exchange(fileRequest(sessionName));
  EXPECT_EQ(header.size(), 64u);
  ASSERT_EQ(u32At(header, 16), session().size());
  EXPECT_EQ(download(peer, 10000), session());
  // Only file requests are recorded here, with the list as an empty name.
  EXPECT_EQ(simulator_->fileRequests(), (std::vector<std::string>{"", sessionName}));
  // 10000 bytes in chunks of 100 take offsets 0 to 9900. The download ends on its byte count, so
  // no request for 10000 follows.
  EXPECT_EQ(simulator_->requestedOffsets().back(), 9900);
}

TEST_F(SimulatorTest, DataRepliesCarryTheOffsetAndAtMostAChunk) {
  start();
  TestPeer peer(simulator_->tcpPort());
  open(peer, sessionName);
  struct Case {
    std::uint32_t offset;
    std::size_t dataBytes;
  };
  // The session's last chunk starts at 8192 and has 10000 - 8192 = 1808 bytes. At the end or past
  // it, the reply is still sent but holds the offset alone.
  for (const Case& c :
       {Case{0, 4096}, Case{8192, 1808}, Case{9999, 1}, Case{10000, 0}, Case{50000, 0}}) {
    const Bytes reply = peer.exchange(dataRequest(c.offset));
    EXPECT_EQ(u32At(reply, 0), c.offset);
    ASSERT_EQ(reply.size(), 4 + c.dataBytes) << c.offset;
    // The clamp keeps the iterator within the session: offset 50000 becomes 10000, which is its
    // end, and an empty range compares equal.
    EXPECT_TRUE(std::equal(reply.begin() + 4, reply.end(),
                           session().begin() + std::min<std::size_t>(c.offset, 10000)));
  }
  EXPECT_EQ(simulator_->dataRequests(), 5);
}

TEST_F(SimulatorTest, SizeZeroHeaderIsFollowedByASecondOne) {
  struct Case {
    bool zeroFirst;
    std::optional<std::string> name;
    std::uint32_t secondSize;  // for files; the list's is its length
  };
  // A missing file gets two headers even without zeroFirstHeader, and both give size 0. The 0 in
  // the list's case is not used, since its size is taken from the store below.
  for (const Case& c : {Case{true, "1:/mem/a_0001.xrz", 10000}, Case{true, std::nullopt, 0},
                        Case{false, "1:/mem/missing.xrz", 0}}) {
    SimOptions options;
    options.zeroFirstHeader = c.zeroFirst;
    start(options);
    TestPeer peer(simulator_->tcpPort());
    peer.exchange(helloRequest());
    // One request brings two frames here, so it is sent on its own and each frame is read
    // separately.
    peer.send(fileRequest(c.name));
    const std::optional<RawFrame> first = peer.readFrame();
    const std::optional<RawFrame> second = peer.readFrame();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(u32At(first->payload, 16), 0u);
    if (c.name)
      EXPECT_EQ(u32At(second->payload, 16), c.secondSize);
    else
      EXPECT_EQ(u32At(second->payload, 16), simulator_->store().listText(true, true).size());
  }
}

TEST_F(SimulatorTest, KeepaliveIsAnsweredByThe5SOnly) {
  start();
  const std::optional<Bytes> answer = testing::keepalive(simulator_->udpPort(), 2.0);
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->size(), 236u);
  // 0xEC is 236, so these four bytes read as a little-endian number equal the length of the
  // answer.
  EXPECT_EQ(Bytes(answer->begin(), answer->begin() + 4), (Bytes{0xEC, 0, 0, 0}));
  // A datagram with other text gets no answer and leaves the answered count at 1.
  EXPECT_FALSE(testing::keepalive(simulator_->udpPort(), 0.2, "hello"));
  EXPECT_EQ(simulator_->keepalivesAnswered(), 1);

  SimOptions five;
  five.model = Model::five;
  start(five);
  EXPECT_FALSE(testing::keepalive(simulator_->udpPort(), 0.3));
  // The other model still counts the datagram, so silence here means that it arrived and was not
  // answered.
  EXPECT_EQ(simulator_->keepalivesReceived(), 1);
  EXPECT_EQ(simulator_->keepalivesAnswered(), 0);
}

TEST_F(SimulatorTest, SecondConnectionIsRefusedWhileOneIsServed) {
  start();
  // Held by pointer so that the test can close this connection at a chosen moment.
  auto first = std::make_unique<TestPeer>(simulator_->tcpPort());
  // A completed exchange proves that the first connection is being served before the second one
  // tries.
  first->exchange(helloRequest());
  TestPeer second;
  EXPECT_EQ(second.connect(simulator_->tcpPort()), ECONNREFUSED);
  first.reset();
  // Once the first has gone the logger takes the next one.
  const auto began = Clock::now();
  // The simulator notices the close on its own thread, so early attempts may still be refused.
  while (second.connect(simulator_->tcpPort()) != 0 && secondsSince(began) < 5) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(second.exchange(helloRequest()).size(), 8u);
  // The refused attempts are not counted, however many the loop made.
  EXPECT_EQ(simulator_->connectionsServed(), 2);
}

// The port opens again as soon as the client has closed: one that reconnects
// at once may be refused for a moment, never for as long as a retry's wait.
TEST_F(SimulatorTest, ThePortOpensAgainPromptlyAfterTheClientCloses) {
  start();
  for (int i = 0; i < 20; ++i) {
    TestPeer peer;
    // The peer of the previous round was destroyed at the end of the loop body, so this clock
    // covers the whole time until the port opens.
    const auto closed = Clock::now();  // the last peer has just gone
    while (peer.connect(simulator_->tcpPort()) != 0 && secondsSince(closed) < 5) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_LT(secondsSince(closed), 0.5) << i;
    ASSERT_EQ(peer.exchange(helloRequest()).size(), 8u) << i;
  }
}

TEST_F(SimulatorTest, SecondConnectionCanBeResetInstead) {
  SimOptions options;
  options.resetWhileServing = true;
  start(options);
  TestPeer first(simulator_->tcpPort());
  first.exchange(helloRequest());
  TestPeer second(simulator_->tcpPort());
  // Connecting succeeds in this mode; the reset only shows when the peer reads.
  second.read(1, 2.0);
  EXPECT_TRUE(second.ended());
  EXPECT_EQ(second.lastError(), ECONNRESET);
  EXPECT_EQ(simulator_->connectionsRefused(), 1);
  EXPECT_EQ(first.exchange(helloRequest()).size(), 8u);  // the first is still served
}

// A client that closes and connects again at once, as the agent does between
// two uses of the logger, must be served, not taken for a second connection.
TEST_F(SimulatorTest, ReconnectingTheMomentAfterClosingIsServedWhenResetting) {
  SimOptions options;
  options.resetWhileServing = true;
  start(options);
  // Unlike the refusing mode, there is no retry here: every connect must succeed at the first
  // attempt.
  for (int i = 0; i < 200; ++i) {
    TestPeer peer;
    ASSERT_EQ(peer.connect(simulator_->tcpPort()), 0) << i;
    ASSERT_EQ(peer.exchange(helloRequest()).size(), 8u) << i;
  }
  EXPECT_EQ(simulator_->connectionsRefused(), 0);
  EXPECT_EQ(simulator_->connectionsServed(), 200);
}

TEST_F(SimulatorTest, DropCutsTheReplyCarryingTheByteAndCloses) {
  SimOptions options;
  options.dropAfterBytes = 5000;
  start(options);
  {
    TestPeer peer(simulator_->tcpPort());
    open(peer, sessionName);
    EXPECT_EQ(peer.exchange(dataRequest(0)).size(), 4 + 4096u);
    peer.send(dataRequest(4096));
    // The first reply carried 4096 bytes, so 904 remain up to 5000. The peer gets 12 bytes of
    // frame opening, the 4-byte offset and those 904, then the close.
    EXPECT_EQ(peer.read(10000).size(), 12 + 4 + (5000 - 4096u));
    EXPECT_TRUE(peer.ended());
  }
  // Once only: the next connection resumes and gets the rest.
  TestPeer again(simulator_->tcpPort());
  open(again, sessionName);
  const Bytes rest = download(again, 10000, 4096);
  EXPECT_TRUE(std::equal(rest.begin(), rest.end(), session().begin() + 4096));
}

TEST_F(SimulatorTest, RepeatedDropCutsAtEveryMultipleOfItsByteCount) {
  SimOptions options;
  options.dropEveryBytes = 5000;
  start(options);
  // Session bytes sent count the cut replies too: 4096 + 904 on the first
  // connection, 4096 + 904 more on the second.
  for (const std::uint32_t from : {0u, 4096u}) {
    // The count runs on across connections: the second starts at 5000, stands at 9096 after its
    // full reply and is cut at 10000. Its last request, at 8192, has 1808 bytes to send, so the
    // cut falls inside it.
    TestPeer peer(simulator_->tcpPort());
    open(peer, sessionName);
    EXPECT_EQ(peer.exchange(dataRequest(from)).size(), 4 + 4096u);
    peer.send(dataRequest(from + 4096));
    EXPECT_EQ(peer.read(10000).size(), 12 + 4 + 904u) << from;
    EXPECT_TRUE(peer.ended()) << from;
  }
}

TEST_F(SimulatorTest, NoResumeAnswersTheFirstRequestFromZero) {
  SimOptions options;
  options.noResume = true;
  start(options);
  TestPeer peer(simulator_->tcpPort());
  open(peer, sessionName);
  const Bytes first = peer.exchange(dataRequest(4096));
  // The reply states the offset it really starts from, which is how a client can tell that its
  // resume was ignored.
  EXPECT_EQ(u32At(first, 0), 0u);
  EXPECT_TRUE(std::equal(first.begin() + 4, first.end(), session().begin()));
  EXPECT_EQ(u32At(peer.exchange(dataRequest(4096)), 0), 4096u);  // later ones as asked
  // The offsets are recorded as asked, so the first is 4096 although it was answered from 0.
  EXPECT_EQ(simulator_->requestedOffsets(), (std::vector<std::int64_t>{4096, 4096}));
}

TEST_F(SimulatorTest, OneTimeFaultsHitTheirReplyOnce) {
  struct Case {
    const char* name;
    void (*set)(SimOptions&);
    void (*check)(TestPeer&);
  };
  const Case cases[] = {
      {"bad checksum on data", [](SimOptions& o) { o.badChecksumOnce = true; },
       [](TestPeer& p) {
         p.send(dataRequest(0));
         const auto bad = p.readFrame();
         ASSERT_TRUE(bad);
         // The cast keeps the sum in 16 bits, so a sum of 0xFFFF would be expected to turn into 0.
         EXPECT_EQ(bad->checksum, static_cast<std::uint16_t>(testing::sumOf(bad->payload) + 1));
         p.send(dataRequest(0));
         const auto good = p.readFrame();
         ASSERT_TRUE(good);
         EXPECT_EQ(good->checksum, testing::sumOf(good->payload));
       }},
      {"garbage on data", [](SimOptions& o) { o.garbageOnce = true; },
       [](TestPeer& p) {
         p.send(dataRequest(0));
         const Bytes bytes = p.read(20);
         EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "this is not a frame\n");
       }},
      {"short data", [](SimOptions& o) { o.shortDataOnce = true; },
       [](TestPeer& p) {
         EXPECT_EQ(p.exchange(dataRequest(0)).size(), 4u);
         EXPECT_EQ(p.exchange(dataRequest(0)).size(), 4 + 4096u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimOptions options;
    c.set(options);
    start(options);
    TestPeer peer(simulator_->tcpPort());
    // The list is never faulted.
    EXPECT_EQ(open(peer, std::nullopt), simulator_->store().listText(true, true).size());
    // The list fits in one chunk. That this reply is whole shows the fault is still waiting for
    // session data.
    EXPECT_EQ(peer.exchange(dataRequest(0)).size(),
              4 + simulator_->store().listText(true, true).size());
    peer.exchange(fileRequest(sessionName));
    c.check(peer);
  }
}

TEST_F(SimulatorTest, FaultsCanHitTheHelloOrTheHeader) {
  SimOptions options;
  options.badChecksumOnce = true;
  options.faultReply = FaultReply::hello;
  options.helloReplyPayload = Bytes{0, 0, 0, 0, 6, 9};  // sums to 0x0f
  start(options);
  TestPeer peer(simulator_->tcpPort());
  peer.send(helloRequest());
  const auto hello = peer.readFrame();
  ASSERT_TRUE(hello);
  // One more than the true sum: 0x0f + 1 = 0x10.
  EXPECT_EQ(hello->checksum, 0x0010);

  options.faultReply = FaultReply::header;
  options.badChecksumOnce = false;
  options.garbageOnce = true;
  options.headerLength = 12;
  start(options);
  TestPeer second(simulator_->tcpPort());
  // With the fault set on the header, the hello is answered normally.
  second.exchange(helloRequest());
  second.send(fileRequest(sessionName));
  EXPECT_EQ(second.read(20), Bytes({'t', 'h', 'i', 's', ' ', 'i', 's', ' ', 'n', 'o',
                                    't', ' ', 'a', ' ', 'f', 'r', 'a', 'm', 'e', '\n'}));
  // The fault is used up, so the same request now gets a header of the chosen 12 bytes. open()
  // would not do here, as it reads the size at byte 16.
  EXPECT_EQ(second.exchange(fileRequest(sessionName)).size(), 12u);
}

TEST_F(SimulatorTest, NeverAnsweringHelloKeepsTheConnectionSilent) {
  SimOptions options;
  options.neverAnswerHello = true;
  start(options);
  TestPeer peer(simulator_->tcpPort());
  peer.send(helloRequest());
  EXPECT_TRUE(peer.read(1, 0.3).empty());
  // Tells silence from a closed connection, which would also give an empty read.
  EXPECT_FALSE(peer.ended());
}

TEST_F(SimulatorTest, StallSilencesTcpAndKeepaliveForItsLength) {
  SimOptions options;
  options.stallAfterBytes = 4096;
  options.stallSeconds = 2.0;  // leaves a loaded machine 1.5 s of slack over the bound below
  start(options);
  TestPeer peer(simulator_->tcpPort());
  open(peer, sessionName);
  EXPECT_EQ(peer.exchange(dataRequest(0)).size(), 4 + 4096u);
  const auto stalled = Clock::now();
  // The stall covers the UDP side too, and this wait uses up 0.2 s of it.
  EXPECT_FALSE(testing::keepalive(simulator_->udpPort(), 0.2));
  peer.send(dataRequest(4096));
  const auto reply = peer.readFrame(5.0);
  ASSERT_TRUE(reply);
  EXPECT_GE(secondsSince(stalled), 0.5);  // the stall began before `stalled`: a lower bound
  // The request sent during the stall is answered afterwards, not lost.
  EXPECT_EQ(u32At(reply->payload, 0), 4096u);
  EXPECT_TRUE(testing::keepalive(simulator_->udpPort(), 2.0));  // once only
}

TEST_F(SimulatorTest, RateLimitSpacesTheReplies) {
  SimOptions options;
  options.rateLimit = 40000;
  start(options);
  TestPeer peer(simulator_->tcpPort());
  open(peer, sessionName);
  const auto began = Clock::now();
  EXPECT_EQ(download(peer, 10000), session());
  // 10000 bytes at 40000 a second take 0.25 s, and the bound allows 10% less, 0.225 s. There is
  // only a lower bound, since a busy machine can only add time.
  EXPECT_GE(secondsSince(began), 10000 / 40000.0 * 0.9);
}

TEST_F(SimulatorTest, MalformedOrUnknownRequestsCloseTheConnection) {
  const std::vector<Bytes> requests = {
      {'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P', '/', '1', '.', '0', '\r', '\n'},
      testing::requestFrame("ABCD", {1, 2, 3}),
  };
  start();
  for (const Bytes& request : requests) {
    TestPeer peer(simulator_->tcpPort());
    peer.send(request);
    EXPECT_TRUE(peer.read(1).empty());
    EXPECT_TRUE(peer.ended());
  }
  EXPECT_EQ(simulator_->otherRequests(), 1);  // the frame; the rest was no frame at all
}

TEST_F(SimulatorTest, StopIsPromptWhateverItIsDoing) {
  SimOptions options;
  options.stallAfterBytes = 0;
  options.stallSeconds = 60;
  start(options);
  TestPeer peer(simulator_->tcpPort());
  open(peer, sessionName);
  peer.exchange(dataRequest(0));
  peer.send(dataRequest(4096));  // waits out the stall
  const auto began = Clock::now();
  simulator_->stop();
  // Far below the 60 s stall, so stop() has to interrupt the wait.
  EXPECT_LT(secondsSince(began), 1.0);
  peer.read(1);
  EXPECT_TRUE(peer.ended());
  TestPeer late;
  // tcpPort() still gives the old number after stop(), and nothing listens there now.
  EXPECT_EQ(late.connect(simulator_->tcpPort()), ECONNREFUSED);
}

TEST(SimulatorLifecycle, StartsAndStopsManyTimesOnFreshPorts) {
  for (int i = 0; i < 20; ++i) {
    SimOptions options;
    options.quiet = true;
    Simulator simulator(std::vector<SimFile>{}, options);
    simulator.start();
    EXPECT_NE(simulator.tcpPort(), 0);
    EXPECT_NE(simulator.udpPort(), 0);
    // Half of the rounds stop after serving a client, the other half without any connection.
    if (i % 2 == 0) {
      TestPeer peer(simulator.tcpPort());
      EXPECT_EQ(peer.exchange(testing::helloRequest()).size(), 8u);
    }
    simulator.stop();
    // The second call must return without harm, and the destructor then calls stop() once more.
    simulator.stop();
  }
}

// The first port that the system gives a socket bound to port 0.
int firstEphemeralPort() {
  // Stays in use where the file can't be opened, because a stream that failed to open leaves the
  // variable alone.
  int first = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> first;
  return first;
}

// A test's logger that goes away and comes back keeps its ports: they lie
// below the ephemeral range, and while it is away they are held, so that
// neither a socket bound to port 0 nor another simulator can take them.
TEST(SimulatorLifecycle, StartsAgainOnItsPortsAfterAStop) {
  const std::vector<SimFile> files = generateSessions(1, 4, {5000});
  auto simulator = startQuietSimulatorOnFreePorts(files);
  SimOptions samePorts;
  samePorts.tcpPort = simulator->tcpPort();
  samePorts.udpPort = simulator->udpPort();
  EXPECT_LT(samePorts.tcpPort, firstEphemeralPort());
  EXPECT_LT(samePorts.udpPort, firstEphemeralPort());
  // The simulator must let go of its ports before HeldPorts can take them.
  simulator.reset();
  {
    // Holds both ports until the end of this block; they have to be free again for the restart
    // below.
    const HeldPorts away(samePorts.tcpPort, samePorts.udpPort);
    ASSERT_TRUE(away.held());
    EXPECT_EQ(TestPeer().connect(samePorts.tcpPort), ECONNREFUSED);
    EXPECT_EQ(testing::keepalive(samePorts.udpPort, 0.2), std::nullopt);
    EXPECT_THROW(startQuietSimulator(files, samePorts), std::system_error);
    EXPECT_FALSE(UniqueSocketForPort(samePorts.tcpPort, SOCK_STREAM).bound);
    EXPECT_FALSE(UniqueSocketForPort(samePorts.udpPort, SOCK_DGRAM).bound);
  }
  simulator = startQuietSimulator(files, samePorts);
  EXPECT_EQ(TestPeer(samePorts.tcpPort).exchange(helloRequest()).size(), 8u);
  EXPECT_TRUE(testing::keepalive(samePorts.udpPort, 5.0));
}

TEST(SimulatorLifecycle, RejectsOptionsOutOfRange) {
  SimOptions zeroChunk;
  zeroChunk.chunkSize = 0;
  EXPECT_THROW(Simulator(std::vector<SimFile>{}, zeroChunk), std::invalid_argument);
  SimOptions badAddress;
  badAddress.bindAddress = "example.invalid";
  // A bad address passes the constructor and is rejected only by start(), whereas a chunk size of
  // zero already fails at construction.
  Simulator simulator(std::vector<SimFile>{}, badAddress);
  EXPECT_THROW(simulator.start(), std::invalid_argument);
}

}  // namespace
}  // namespace vellastra::sim
