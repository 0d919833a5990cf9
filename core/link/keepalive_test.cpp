/*
 * Runs Keepalive and probeKeepalive against KeepalivePeer, a UDP responder on loopback with its
 * own thread. The peer counts datagrams and answers as each test tells it to; the tests compare
 * its count with what the keepalive recorded and logged. Since the work happens on other threads,
 * they poll with waitFor and do not expect results at once. Each Keepalive is let go through
 * stopAndRelease, so its thread has dropped the object before the peer goes away.
 */
#include "core/link/keepalive.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/link/loopback_ports_testing.h"

namespace vellastra {
namespace {

using namespace std::chrono_literals;

// Checks every 5 ms and returns as soon as the condition holds, so the generous limit costs time
// only when a test fails.
bool waitFor(const std::function<bool()>& done, double seconds = 5.0) {
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A logger's keepalive port on loopback: counts the datagrams that arrive and
// answers each of them `answers` times, except the first `ignored` ones.
class KeepalivePeer {
 public:
  explicit KeepalivePeer(int answers, int ignored = 0, Bytes reply = defaultReply())
      : answers_(answers), ignored_(ignored), reply_(std::move(reply)) {
    EXPECT_TRUE(socket_.bound());
    // Started last, when all the members that serve() uses have been built.
    thread_ = std::thread([this] { serve(); });
  }
  // serve() polls for at most 20 ms at a time, so it sees done_ soon and the join is short.
  ~KeepalivePeer() {
    done_ = true;
    thread_.join();
  }

  // 236 bytes starting with EC; the expected "first reply" log line shows this size and the first
  // eight bytes.
  static Bytes defaultReply() {
    Bytes reply(236, 0);
    reply[0] = 0xEC;
    return reply;
  }

  std::uint16_t port() const { return socket_.port(); }
  int datagrams() const { return datagrams_; }

 private:
  void serve() {
    while (!done_) {
      pollfd entry{socket_.fd(), POLLIN, 0};
      if (::poll(&entry, 1, 20) <= 0) continue;
      std::uint8_t buffer[2048];
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const ssize_t n = ::recvfrom(socket_.fd(), buffer, sizeof buffer, 0,
                                   reinterpret_cast<sockaddr*>(&from), &length);
      if (n < 0) continue;
      EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), n), keepaliveDatagram);
      // The count goes up before any answer is sent, so a test that has seen a reply finds its
      // datagram counted. With ignored_ = 1 the first compares 0 < 1 and is skipped, the second 1
      // < 1 and is answered.
      if (datagrams_++ < ignored_) continue;
      for (int i = 0; i < answers_; ++i) {
        ::sendto(socket_.fd(), reply_.data(), reply_.size(), 0, reinterpret_cast<sockaddr*>(&from),
                 length);
      }
    }
  }

  const int answers_;
  const int ignored_;
  const Bytes reply_;
  const LoopbackPort socket_{SOCK_DGRAM};
  std::atomic<int> datagrams_{0};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

class KeepaliveTest : public ::testing::Test {
 protected:
  // The start, stop and first-reply lines go through Log::debug, and the tests look for them.
  void SetUp() override { Log::verbose = true; }
  void TearDown() override { Log::verbose = false; }

  // Stops the keepalive, drops this reference and waits for its thread to let
  // go of the object too. The time that took.
  static double stopAndRelease(std::shared_ptr<Keepalive>& keepalive) {
    // The weak reference is taken before the reset, as it is the only way left to see when the
    // thread lets go. stop() must come before the reset too, since the thread would otherwise keep
    // the object and its loop alive.
    std::weak_ptr<Keepalive> weak = keepalive;
    const auto start = Clock::now();
    keepalive->stop();
    keepalive.reset();
    EXPECT_TRUE(waitFor([&] { return weak.expired(); }));
    return secondsSince(start);
  }

  LogCapture log;
};

TEST_F(KeepaliveTest, CountsEveryReplyAndLogsTheFirstOnce) {
  struct Case {
    int answersPerDatagram;
  };
  for (const Case c : {Case{1}, Case{2}}) {
    SCOPED_TRACE(c.answersPerDatagram);
    // A capture for each case keeps the lines of the previous one out of the count of 1.
    LogCapture lines;
    KeepalivePeer peer(c.answersPerDatagram);
    // A long interval: only the first datagram goes out during the test.
    auto keepalive = std::make_shared<Keepalive>("127.0.0.1", peer.port(), 30.0);
    EXPECT_FALSE(keepalive->lastReply());
    const auto before = Clock::now();
    keepalive->start();
    // Two answers to one datagram count as two replies, while the peer's own count stays at 1.
    ASSERT_TRUE(waitFor([&] { return keepalive->replies() == c.answersPerDatagram; }));
    EXPECT_EQ(peer.datagrams(), 1);
    ASSERT_TRUE(keepalive->lastReply());
    EXPECT_GE(*keepalive->lastReply(), before);
    stopAndRelease(keepalive);
    EXPECT_EQ(lines.count("[keepalive] first reply: 236 B, ec 00 00 00 00 00 00 00 ..."), 1u);
    EXPECT_TRUE(lines.contains("[keepalive] started, aim-ka to 127.0.0.1:" +
                               std::to_string(peer.port()) + " every 30.0s"));
  }
}

TEST_F(KeepaliveTest, SendsOneDatagramPerIntervalEvenWhenStartedTwice) {
  KeepalivePeer peer(1);
  auto keepalive = std::make_shared<Keepalive>("127.0.0.1", peer.port(), 0.1);
  const auto start = Clock::now();
  keepalive->start();
  keepalive->start();
  ASSERT_TRUE(waitFor([&] { return peer.datagrams() >= 5; }));
  // The bound below allows one datagram at time zero, one per full interval and one for the round
  // under way at the stop. Two threads would reach five datagrams after about 0.2 s, where the
  // bound is only 4.
  const double elapsed = secondsSince(start);
  stopAndRelease(keepalive);
  // Two threads would send twice as many.
  EXPECT_LE(peer.datagrams(), elapsed / 0.1 + 2);
  EXPECT_EQ(log.count("[keepalive] started"), 1u);
}

TEST_F(KeepaliveTest, StopEndsTheThreadWithinAnIntervalAndSendsNoMore) {
  KeepalivePeer peer(1);
  // The reply arrives early in the interval, so stop() is called well before a second datagram is
  // due.
  auto keepalive = std::make_shared<Keepalive>("127.0.0.1", peer.port(), 0.5);
  keepalive->start();
  ASSERT_TRUE(waitFor([&] { return keepalive->replies() == 1; }));
  // The thread still holds the object after this reference is dropped, and
  // drops the last reference on its own.
  EXPECT_LT(stopAndRelease(keepalive), 2.0);
  EXPECT_EQ(log.count("[keepalive] stopped"), 1u);
  // Gives a stray datagram time to reach the peer before the count is checked.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(peer.datagrams(), 1);
}

TEST_F(KeepaliveTest, UnansweredKeepaliveLeavesNoReplyAndLogsNothing) {
  KeepalivePeer peer(0);
  auto keepalive = std::make_shared<Keepalive>("127.0.0.1", peer.port(), 0.05);
  keepalive->start();
  // Three datagrams show that the loop keeps sending when nothing answers.
  ASSERT_TRUE(waitFor([&] { return peer.datagrams() >= 3; }));
  EXPECT_EQ(keepalive->replies(), 0);
  EXPECT_FALSE(keepalive->lastReply());
  stopAndRelease(keepalive);
  EXPECT_FALSE(log.contains("first reply"));
  EXPECT_FALSE(log.contains("WARNING"));
}

TEST_F(KeepaliveTest, HostThatIsNotIPv4LeavesTheObjectInert) {
  auto keepalive = std::make_shared<Keepalive>("logger.local", 36002, 0.05);
  keepalive->start();
  ASSERT_TRUE(waitFor([&] { return log.contains("could not open"); }));
  EXPECT_TRUE(
      log.contains("[keepalive] WARNING: could not open a UDP socket to logger.local:36002"));
  // The failed open left running_ true, so this call starts no second thread and no second warning
  // appears.
  keepalive->start();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(log.count("could not open"), 1u);
  EXPECT_EQ(keepalive->replies(), 0);
  EXPECT_FALSE(keepalive->lastReply());
  stopAndRelease(keepalive);
}

TEST(ProbeKeepaliveTest, ReturnsTheFirstAnswerTimedFromItsSend) {
  // The first datagram gets no answer, so the probe must wait its full 0.3 s and send again. The
  // total time then exceeds 0.3 s while the reported time, taken from the second send, stays below
  // it.
  KeepalivePeer peer(1, /*ignored=*/1);
  const auto start = Clock::now();
  const auto answer = probeKeepalive("127.0.0.1", peer.port(), 3, 0.3);
  const double elapsed = secondsSince(start);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->reply, KeepalivePeer::defaultReply());
  EXPECT_EQ(peer.datagrams(), 2);
  // One full wait for the ignored datagram, then the answer to the second.
  EXPECT_GE(elapsed, 0.3);
  EXPECT_LT(answer->seconds, 0.3);
  EXPECT_GE(answer->seconds, 0.0);
}

TEST(ProbeKeepaliveTest, NothingWhenUnansweredOrUnopenable) {
  KeepalivePeer peer(0);
  const auto start = Clock::now();
  EXPECT_FALSE(probeKeepalive("127.0.0.1", peer.port(), 2, 0.1));
  // Two attempts of 0.1 s each have to run out in full.
  EXPECT_GE(secondsSince(start), 0.2);
  EXPECT_EQ(peer.datagrams(), 2);
  // This text cannot be opened as a host, so the probe returns nothing without sending.
  EXPECT_FALSE(probeKeepalive("not an address", 36002, 2, 0.1));
}
}  // namespace
}  // namespace vellastra
