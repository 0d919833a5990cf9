/*
 * Checks the TCP and UDP sockets, the address parser and the choice of local interface, over real
 * loopback connections made inside the test process. A listener accepts only on request, so one
 * thread can connect first and accept afterwards; an extra thread comes in only where something
 * must happen while a call is blocked. Failures are compared by the kind of SocketError thrown.
 * Fakes stand in for the stop flag, keepalive and connection activity, with states fixed before
 * the receive begins. Time checks have two sides: a lower bound shows that a limit was honoured,
 * and a generous upper bound shows that something other than a long limit ended the wait.
 */
#include "core/link/socket.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>

#include <cerrno>
#include <cmath>
#include <functional>
#include <optional>
#include <span>
#include <thread>

#include "core/base/clock.h"
#include "core/link/loopback_ports_testing.h"
#include "core/link/stop_flag.h"

namespace vellastra {
namespace {

using namespace std::chrono_literals;

// A TCP listener on 127.0.0.1 with an ephemeral port; it only accepts when asked.
class Listener {
 public:
  // The default of 8 leaves room for connects made before anyone accepts; the full-queue tests
  // pass 0 instead.
  explicit Listener(int backlog = 8) {
    EXPECT_TRUE(port_.bound());
    EXPECT_TRUE(port_.listen(backlog));
  }

  std::uint16_t port() const { return port_.port(); }
  // The accepted descriptor is left blocking; tests write to it directly.
  int accept() { return ::accept4(port_.fd(), nullptr, nullptr, SOCK_CLOEXEC); }

 private:
  LoopbackPort port_;
};

// A connected client and the server's end of the same connection.
struct Pair {
  // The order of these members matters, since they are initialised from top to bottom. The
  // client's connect completes against the listen queue without an accept, and only then does the
  // server's blocking accept find it waiting. With the last two swapped, accept would block
  // forever.
  Listener listener;
  TCPSocket client = TCPSocket::connect("127.0.0.1", listener.port(), 5);
  TCPSocket server{listener.accept()};

  // An ASSERT needs a function returning void, and a failure here leaves only this helper: the
  // calling test goes on.
  void serverSends(std::string_view text) {
    ASSERT_EQ(::send(server.fd(), text.data(), text.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(text.size()));
  }
};

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Runs the operation and returns the kind of SocketError it threw. When nothing is thrown, the
// failure is already recorded and the io returned only satisfies the signature. Exceptions of
// other types pass through to the test framework.
SocketError::Case failureOf(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const SocketError& error) {
    return error.kind();
  }
  ADD_FAILURE() << "no SocketError";
  return SocketError::Case::io;
}

// Watch inputs whose times are given as ages, so they stay that old however
// long the test runs.
struct FakeStop : StopSignal {
  // wakeFd keeps its default of -1, so a wait on this signal polls the socket alone. That is
  // enough here, because the tests set it before the receive starts.
  bool set = false;
  bool isSet() const override { return set; }
};

struct FakeKeepalive : KeepaliveReplies {
  // Empty means the logger never answered, in which case the stall check has nothing to judge by
  // and lets the wait go on.
  std::optional<Clock::duration> age;
  std::optional<Clock::time_point> lastReply() const override {
    if (!age) return std::nullopt;
    return Clock::now() - *age;
  }
};

struct FakeConnection : ConnectionActivity {
  // The default of zero means bytes arrived just now, so a stall cannot be reported unless a test
  // raises the age.
  Clock::duration age{};
  Clock::time_point lastBytes() const override { return Clock::now() - age; }
};

TEST(SocketAddress, AcceptsDottedIPv4Only) {
  const sockaddr_in local = socketAddress("localhost", 2000);
  EXPECT_EQ(local.sin_family, AF_INET);
  EXPECT_EQ(ntohs(local.sin_port), 2000);
  EXPECT_EQ(ntohl(local.sin_addr.s_addr), INADDR_LOOPBACK);
  EXPECT_EQ(ntohl(socketAddress("10.0.0.1", 1).sin_addr.s_addr), 0x0A000001u);

  // The last entry is 11 characters: the nine of the address, a NUL and an x. The explicit length
  // keeps the tail, which a C string would lose, and inet_pton alone would then accept it.
  // "Localhost" fails because the special name is matched by exact case.
  const std::vector<std::string> hosts = {
      "logger.local", "::1",       "",          "10.0.0",
      "10.0.0.256",   " 10.0.0.1", "Localhost", std::string("127.0.0.1\0x", 11)};
  for (const auto& host : hosts) {
    try {
      socketAddress(host, 2000);
      ADD_FAILURE() << host;
    } catch (const SocketError& error) {
      EXPECT_EQ(error.kind(), SocketError::Case::badAddress);
      // Concatenating std::string values keeps embedded NULs, so this also checks that the whole
      // host is quoted, not just the part before the NUL.
      EXPECT_EQ(error.description(), "not an IPv4 address: " + host);
    }
  }
}

TEST(TCPSocketConnect, RefusedWhereNothingListens) {
  // Bound but not listening: the port stays ours and refuses connections.
  const LoopbackPort closed;
  ASSERT_TRUE(closed.bound());
  try {
    TCPSocket::connect("127.0.0.1", closed.port(), 5);
    ADD_FAILURE() << "connected";
  } catch (const SocketError& error) {
    EXPECT_EQ(error.kind(), SocketError::Case::connect);
    // A refusal may come from connect itself or later through SO_ERROR; both paths must keep the
    // errno value.
    EXPECT_EQ(error.code(), ECONNREFUSED);
    EXPECT_EQ(error.description(), "connect failed: " + systemErrorText(ECONNREFUSED));
  }
}

// The host is parsed before a descriptor is created, so a name fails without any lookup or
// connection attempt.
TEST(TCPSocketConnect, BadAddressSendsNothing) {
  EXPECT_EQ(failureOf([] { TCPSocket::connect("logger.local", 2000, 5); }),
            SocketError::Case::badAddress);
}

// A listener whose accept queue is full drops further connection attempts, so
// they never finish: a time-out without leaving loopback.
TEST(TCPSocketConnect, TimesOutOnAFullBacklog) {
  Listener listener(0);
  std::vector<TCPSocket> queued;
  std::optional<double> timedOutAfter;
  // Even with a backlog of 0 the kernel can queue a connection, so the first attempts may succeed.
  // The loop keeps connecting until one hangs and runs into its 0.3 s limit.
  for (int i = 0; i < 8 && !timedOutAfter; ++i) {
    const auto start = Clock::now();
    try {
      queued.push_back(TCPSocket::connect("127.0.0.1", listener.port(), 0.3));
    } catch (const SocketError& error) {
      ASSERT_EQ(error.kind(), SocketError::Case::timeout) << error.description();
      timedOutAfter = secondsSince(start);
    }
  }
  ASSERT_TRUE(timedOutAfter) << "the backlog never filled";
  // The slack is needed because the connect wait is cut to whole milliseconds: with 299.9 ms left
  // it polls for 299 and reports a timeout slightly early.
  EXPECT_GE(*timedOutAfter, 0.29);
  EXPECT_LT(*timedOutAfter, 5.0);

  // A limit of 0, or one that is not a number, still waits 1 ms and fails cleanly.
  for (double limit : {0.0, -1.0, static_cast<double>(NAN)}) {
    const auto start = Clock::now();
    EXPECT_EQ(failureOf([&] { TCPSocket::connect("127.0.0.1", listener.port(), limit); }),
              SocketError::Case::timeout)
        << limit;
    EXPECT_LT(secondsSince(start), 2.0);
  }
}

// A connect that hangs on a full backlog ends as soon as its stop is set,
// long before its own limit.
TEST(TCPSocketConnect, EndsWhenItsStopIsSet) {
  Listener listener(0);
  std::vector<TCPSocket> queued;
  for (int i = 0; i < 8; ++i) {
    try {
      queued.push_back(TCPSocket::connect("127.0.0.1", listener.port(), 0.3));
    } catch (const SocketError&) {
      break;  // full: the next connect hangs
    }
  }
  StopFlag stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(50ms);
    stop.set();
  });
  const auto start = Clock::now();
  EXPECT_EQ(failureOf([&] { TCPSocket::connect("127.0.0.1", listener.port(), 60, &stop); }),
            SocketError::Case::stopped);
  // The connect wait is not sliced; it polls for all the time that remains. Only the stop's wake
  // descriptor can end it after about 50 ms, and without that it would last the full 60 s.
  EXPECT_LT(secondsSince(start), 30.0);
  // A std::thread that is still joinable when destroyed terminates the process, so nothing between
  // its start and this join may return early. Use EXPECT rather than ASSERT there.
  stopper.join();
  // The queue must still be full here. The flag is looked at only while a connect is in progress,
  // before the first poll; a connect that succeeds at once returns without checking it.
  EXPECT_EQ(failureOf([&] { TCPSocket::connect("127.0.0.1", listener.port(), 60, &stop); }),
            SocketError::Case::stopped)
      << "a stop set before the connect";
}

TEST(TCPSocket, SendsAndReceives) {
  Pair pair;
  const std::string hello = "hello, logger";
  pair.client.send(asBytes(hello), 5);
  char received[64];
  // The server's end is blocking, so MSG_WAITALL waits for the whole text even if TCP delivers it
  // in parts.
  ASSERT_EQ(::recv(pair.server.fd(), received, hello.size(), MSG_WAITALL),
            static_cast<ssize_t>(hello.size()));
  EXPECT_EQ(std::string(received, hello.size()), hello);

  pair.serverSends("abcdefghij");
  // TCP keeps what a short read leaves behind: 4 of the 10 bytes come now and the other 6 with the
  // next call. This first receive also follows a send, so it waits before it reads.
  EXPECT_EQ(text(pair.client.receive(4, 5)), "abcd");
  EXPECT_EQ(text(pair.client.receive(4096, 5)), "efghij");
}

TEST(TCPSocket, ZeroBytesAndClosedSockets) {
  Pair pair;
  pair.client.send({}, 0);  // nothing to send: no wait, no failure
  pair.client.close();
  EXPECT_EQ(pair.client.fd(), -1);
  pair.client.close();
  EXPECT_EQ(failureOf([&] { pair.client.send(asBytes("x"), 1); }), SocketError::Case::closed);
  EXPECT_EQ(failureOf([&] { pair.client.receive(10, 1); }), SocketError::Case::closed);
  FakeConnection connection;
  EXPECT_EQ(failureOf([&] {
              // The watch fields are, in order, stop, keepalive, connection and stall; quiet keeps
              // its default of 2 s. Without a keepalive the connection's age is never consulted.
              pair.client.receiveWatched(10, 1, {nullptr, nullptr, &connection, 4});
            }),
            SocketError::Case::closed);
}

TEST(TCPSocket, ReceiveSeesThePeerClose) {
  Pair pair;
  pair.server.close();
  EXPECT_EQ(failureOf([&] { pair.client.receive(10, 5); }), SocketError::Case::closed);
}

TEST(TCPSocket, ReceiveTimesOutNeverEarlier) {
  Pair pair;
  const auto start = Clock::now();
  EXPECT_EQ(failureOf([&] { pair.client.receive(10, 0.3); }), SocketError::Case::timeout);
  // No slack is needed here, unlike for connect: each slice gets an extra millisecond, and the
  // timeout is thrown only once the clock shows that no time is left.
  EXPECT_GE(secondsSince(start), 0.3);
}

// Without MSG_NOSIGNAL the broken pipe would end the test process.
TEST(TCPSocket, SendToAGonePeerIsClosed) {
  Pair pair;
  pair.server.close();
  const std::string chunk(1024, 'x');
  // The first send after the peer closes can still succeed, since the kernel merely buffers it.
  // The peer's reset makes a later one fail, hence the repeats.
  EXPECT_EQ(failureOf([&] {
              for (int i = 0; i < 1000; ++i) pair.client.send(asBytes(chunk), 1);
            }),
            SocketError::Case::closed);
}

TEST(TCPSocket, SendTimesOutWhenThePeerDoesNotRead) {
  Pair pair;
  // 32 MiB is meant to outgrow the socket buffers on both ends, so the send has to wait. Its
  // deadline starts at the first wait, not at the call, which still keeps the lower bound below
  // true.
  const Bytes lots(32 << 20);
  const auto start = Clock::now();
  EXPECT_EQ(failureOf([&] { pair.client.send(lots, 0.3); }), SocketError::Case::timeout);
  EXPECT_GE(secondsSince(start), 0.3);
}

struct WatchCase {
  const char* name;
  bool stopSet;
  std::optional<Clock::duration> replyAge;
  Clock::duration bytesAge;
  double timeout;
  SocketError::Case failure;
};

TEST(ReceiveWatched, StopAndStall) {
  // The stall limit is 4 s and the quiet limit 2 s, and both must be exceeded. Ages of 5 s and 3 s
  // therefore cancel, while 5 s and 1 s do not. Cases where the watch stays silent get a 0.3 s
  // timeout, so that they end soon.
  const WatchCase cases[] = {
      {"stop set before the call", true, {}, 0s, 30, SocketError::Case::stopped},
      {"keepalive silent, no bytes", false, 5s, 3s, 30, SocketError::Case::cancelled},
      {"stop wins over a stall", true, 5s, 3s, 30, SocketError::Case::stopped},
      {"keepalive silent, recent bytes", false, 5s, 1s, 0.3, SocketError::Case::timeout},
      {"keepalive never answered", false, {}, 1h, 0.3, SocketError::Case::timeout},
      {"keepalive answering", false, 1s, 1h, 0.3, SocketError::Case::timeout},
  };
  // One connection serves all the cases: no bytes cross it, and a stopped, cancelled or timed-out
  // receive leaves the socket open.
  Pair pair;
  for (const auto& c : cases) {
    FakeStop stop;
    stop.set = c.stopSet;
    FakeKeepalive keepalive;
    keepalive.age = c.replyAge;
    FakeConnection connection;
    connection.age = c.bytesAge;
    const auto start = Clock::now();
    EXPECT_EQ(failureOf([&] {
                pair.client.receiveWatched(65536, c.timeout, {&stop, &keepalive, &connection, 4.0});
              }),
              c.failure)
        << c.name;
    EXPECT_LT(secondsSince(start), 5.0) << c.name;
  }
}

TEST(ReceiveWatched, DataIsTakenBeforeTheWatch) {
  Pair pair;
  pair.serverSends("frame bytes");
  FakeStop stop;
  stop.set = true;
  FakeConnection connection;
  // This client has not sent anything, so the receive reads before it looks at the watch, and the
  // bytes come back although the stop is already set.
  EXPECT_EQ(text(pair.client.receiveWatched(65536, 5, {&stop, nullptr, &connection, 4})),
            "frame bytes");
}

TEST(ReceiveWatched, NoticesAStopDuringALongWait) {
  Pair pair;
  // The thread holds its own shared pointer, so the flag lives as long as either side uses it.
  auto stop = std::make_shared<StopFlag>();
  std::thread stopper([stop] {
    std::this_thread::sleep_for(50ms);
    stop->set();
  });
  FakeConnection connection;
  const auto start = Clock::now();
  EXPECT_EQ(failureOf([&] {
              pair.client.receiveWatched(65536, 60, {stop.get(), nullptr, &connection, 4});
            }),
            SocketError::Case::stopped);
  EXPECT_LT(secondsSince(start), 5.0);
  stopper.join();
}

TEST(ReceiveWatched, FillsTheSpaceItIsGiven) {
  Pair pair;
  pair.serverSends("abcdefgh");
  Bytes buffer(10, '.');
  FakeConnection connection;
  // The read is limited by the span: 4 bytes go to indexes 2 to 5, and the rest stays in the
  // socket for the second call, which fills 6 to 9. The dots show that nothing outside was
  // written.
  EXPECT_EQ(pair.client.receiveWatched(std::span(buffer).subspan(2, 4), 5,
                                       {nullptr, nullptr, &connection, 4}),
            4u);
  EXPECT_EQ(text(buffer), "..abcd....");
  EXPECT_EQ(pair.client.receiveWatched(std::span(buffer).subspan(6), 5,
                                       {nullptr, nullptr, &connection, 4}),
            4u);
  EXPECT_EQ(text(buffer), "..abcdefgh");
}

struct AfterSendCase {
  const char* name;
  bool replyThere;  // the reply is in before the receive starts
  bool replyLater;  // the reply comes while the receive waits
  bool stopSet;
  double timeout;
  std::optional<SocketError::Case> failure;
};

// Right after a send the receive waits before it reads; a reply that is there
// must still win over the stop flag and the deadline, as on any other read.
TEST(ReceiveWatched, RightAfterASend) {
  // With a timeout of 0 the deadline has passed before the first wait. The receive must then make
  // the read it had skipped before it throws, which is what the first two cases depend on.
  const AfterSendCase cases[] = {
      {"reply there, stop set", true, false, true, 5, {}},
      {"reply there, no time left", true, false, false, 0, {}},
      {"reply while waiting", false, true, false, 5, {}},
      {"no reply, stop set", false, false, true, 30, SocketError::Case::stopped},
      {"no reply, no time left", false, false, false, 0, SocketError::Case::timeout},
      {"no reply in time", false, false, false, 0.3, SocketError::Case::timeout},
  };
  for (const auto& c : cases) {
    // A fresh pair for each case keeps a reply from one case out of the next.
    Pair pair;
    pair.client.send(asBytes("request"), 5);
    if (c.replyThere) {
      pair.serverSends("reply");
      // Waits until the reply has reached the client without consuming it. A receive would take
      // the bytes and also clear the mark left by the send, which is the state under test.
      pollfd entry{pair.client.fd(), POLLIN, 0};
      ASSERT_EQ(::poll(&entry, 1, 5000), 1) << c.name;
    }
    // Declared after the pair, so it is destroyed first: its destructor joins the thread while the
    // sockets and the case it refers to still exist.
    std::jthread logger([&] {
      if (!c.replyLater) return;
      std::this_thread::sleep_for(50ms);
      pair.serverSends("reply");
    });
    FakeStop stop;
    stop.set = c.stopSet;
    FakeConnection connection;
    const auto start = Clock::now();
    if (c.failure) {
      EXPECT_EQ(failureOf([&] {
                  pair.client.receiveWatched(65536, c.timeout, {&stop, nullptr, &connection, 4});
                }),
                *c.failure)
          << c.name;
      // Only a timeout has a minimum duration; a stop set beforehand ends the receive at once.
      if (*c.failure == SocketError::Case::timeout) {
        EXPECT_GE(secondsSince(start), c.timeout) << c.name;
      }
    } else {
      EXPECT_EQ(
          text(pair.client.receiveWatched(65536, c.timeout, {&stop, nullptr, &connection, 4})),
          "reply")
          << c.name;
    }
    EXPECT_LT(secondsSince(start), 5.0) << c.name;
  }
}

TEST(UDPSocket, TalksToItsPeer) {
  const LoopbackPort peer(SOCK_DGRAM);
  ASSERT_TRUE(peer.bound());
  const int server = peer.fd();

  UDPSocket udp("127.0.0.1", peer.port());
  char buffer[16];
  EXPECT_EQ(::recv(udp.fd(), buffer, sizeof buffer, 0), -1);  // non-blocking
  EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);

  ASSERT_EQ(::send(udp.fd(), "ping", 4, 0), 4);
  sockaddr_in from{};
  socklen_t fromLength = sizeof from;
  // The server's socket is not connected, so it learns the client's port from the datagram and
  // uses it as the address for the reply.
  ASSERT_EQ(
      ::recvfrom(server, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength),
      4);
  ASSERT_EQ(::sendto(server, "pong", 4, 0, reinterpret_cast<sockaddr*>(&from), fromLength), 4);
  // The client is non-blocking, so without this wait the recv could run before the reply arrives
  // and return -1.
  pollfd entry{udp.fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&entry, 1, 5000), 1);
  EXPECT_EQ(::recv(udp.fd(), buffer, sizeof buffer, 0), 4);
  EXPECT_EQ(std::string(buffer, 4), "pong");

  UDPSocket moved = std::move(udp);
  EXPECT_EQ(udp.fd(), -1);  // NOLINT(bugprone-use-after-move): the moved-from state is the point
  EXPECT_GE(moved.fd(), 0);
  moved.close();
  EXPECT_EQ(moved.fd(), -1);
}

TEST(UDPSocket, RejectsANonIPv4Host) {
  EXPECT_EQ(failureOf([] { UDPSocket("logger.local", 36002); }), SocketError::Case::badAddress);
}

TEST(LocalInterfaceFor, PicksTheInterfaceOnTheHostsNetwork) {
  const LocalInterface wifi{"en0", "10.0.0.2"};
  const LocalInterface home{"en1", "192.168.1.5"};
  const LocalInterface wide{"en2", "10.0.7.9"};
  const LocalInterface same{"en3", "10.0.0.1"};
  struct Case {
    std::string host;
    std::vector<LocalInterface> interfaces;
    std::optional<LocalInterface> found;
  };
  const Case cases[] = {
      {"10.0.0.1", {home, wifi}, wifi},
      {"10.0.0.1", {wide, wifi}, wifi},  // three pieces before two
      {"10.0.0.1", {wide}, wide},
      {"10.0.0.1", {same}, {}},
      {"10.0.0.1", {same, wide}, wide},
      {"10.0.0.1", {home}, {}},
      {"10.0.0.1", {}, {}},
      {"192.168.1.1", {wifi, home}, home},
      {"10.0", {home, wide}, wide},
      {"", {home}, {}},
      {"10.0.0.10", {{"x", "10.0.0.100"}}, LocalInterface{"x", "10.0.0.100"}},
      {"10.1.0.1", {{"x", "10.10.0.1"}}, {}},  // prefixes end with their dot
  };
  // A short host uses the pieces it has: "10.0" gives the prefix "10.0." in both rounds. An empty
  // host gives ".", which no address starts with.
  for (const auto& c : cases) EXPECT_EQ(localInterfaceFor(c.host, c.interfaces), c.found) << c.host;
}

TEST(LocalIPv4Interfaces, ListsUsableIPv4Addresses) {
  for (const auto& interface : localIPv4Interfaces()) {
    EXPECT_FALSE(interface.name.empty());
    EXPECT_NE(interface.name, "lo");
    EXPECT_NO_THROW(socketAddress(interface.address, 0)) << interface.address;
    EXPECT_TRUE(hasRouteTo(interface.address)) << interface.address;
  }
  // Stands outside the loop because a machine with only loopback up lists no interfaces; this
  // check runs even then.
  EXPECT_TRUE(hasRouteTo("127.0.0.1"));
}

}  // namespace
}  // namespace vellastra
