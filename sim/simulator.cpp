#include "sim/simulator.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/base/wake_pipe.h"
#include "core/link/frame.h"
#include "sim/datagram_socket.h"
#include "sim/link_pacer.h"
#include "sim/listener.h"
#include "sim/logger_protocol.h"
#include "sim/logger_responder.h"
#include "sim/peer_socket.h"
#include "sim/request_reader.h"
#include "sim/sim_stats.h"
#include "sim/socket_helpers.h"

namespace vellastra::sim {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t receiveSize = 65536;
constexpr auto relistenPause = std::chrono::milliseconds(50);
// Limits how many datagrams are taken before poll() looks at the wake pipe again, so a steady
// stream of them cannot hold up stop().
constexpr int datagramsPerRound = 64;

// What poll() reports when the peer closes its side, where the system can
// tell that apart from a request waiting to be read.
#ifdef POLLRDHUP
constexpr short peerClosedEvents = POLLRDHUP;
#else
// Here a waiting request wakes the poll too, and idleUntil has to ask the socket which of the two
// it was.
constexpr short peerClosedEvents = POLLIN;
#endif

// Called from the engine's constructor, so bad options throw before a socket is opened. The
// isfinite checks also catch NaN, for which a plain "< 0" is false.
void validate(const SimOptions& options) {
  if (options.chunkSize < 1 || options.chunkSize > maxFramePayload - 4) {
    throw std::invalid_argument("the chunk size must be between 1 and " +
                                std::to_string(maxFramePayload - 4) + " bytes");
  }
  if (!std::isfinite(options.rateLimit) || options.rateLimit < 0) {
    throw std::invalid_argument("the rate limit must be 0 or more bytes per second");
  }
  if (!std::isfinite(options.stallSeconds) || options.stallSeconds < 0) {
    throw std::invalid_argument("the stall must last 0 or more seconds");
  }
  if (options.dropEveryBytes && *options.dropEveryBytes < 1) {
    throw std::invalid_argument("a repeated drop needs 1 or more bytes between drops");
  }
  if ((options.dropAfterBytes && *options.dropAfterBytes < 0) ||
      (options.stallAfterBytes && *options.stallAfterBytes < 0)) {
    throw std::invalid_argument("fault byte counts must be 0 or more");
  }
  if (options.headerLength && *options.headerLength > maxFramePayload) {
    throw std::invalid_argument("the header length is too large");
  }
}

Bytes listFor(const SessionStore& store, const SimOptions& options) {
  // Given bytes are served untouched, even when there are none; the header and size options then
  // have no effect.
  if (options.listBytes) return *options.listBytes;
  const std::string text = store.listText(options.listHeader, !options.listWithoutSizes);
  return Bytes(text.begin(), text.end());
}

// A poll() timeout that ends at or just after `deadline`.
int millisecondsUntil(std::optional<Clock::time_point> deadline) {
  // poll() takes -1 as no timeout. Rounding up matters: 0.4 ms left becomes 1, where 0 would make
  // the caller spin until the deadline. A deadline in the past gives 0, and one two hours away
  // gives 3600000, after which waitFor goes round again.
  if (!deadline) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<std::int64_t>(left, 0, 3600 * 1000));
}

}  // namespace

class Simulator::Engine {
 public:
  Engine(SessionStore store, SimOptions options)
      : store_(std::move(store)), options_(std::move(options)), list_(listFor(store_, options_)) {
    validate(options_);
  }

  // Destroying a std::thread that is still joinable ends the process, so the threads are joined
  // here even if nobody called stop(). A second stop() finds nothing left to join.
  ~Engine() { stop(); }

  void start() {
    std::lock_guard guard(lifecycle_);
    if (started_) throw std::logic_error("the simulator was started already");
    // Both sockets open on the caller's thread, so a port that is taken is reported by an
    // exception from start(). If the UDP port fails, the TCP port is given back and started_ stays
    // false.
    listener_.open(options_.bindAddress, options_.tcpPort);
    try {
      udp_.open(options_.bindAddress, options_.udpPort);
    } catch (...) {
      listener_.close();
      throw;
    }
    // With port 0 this is the number the system picked. listenAgain reopens this one, so clients
    // find the simulator at the same port after every connection.
    tcpPort_ = listener_.port();
    udpPort_ = udp_.port();
    started_ = true;
    tcpThread_ = std::thread([this] { tcpLoop(); });
    udpThread_ = std::thread([this] { udpLoop(); });
  }

  void stop() {
    std::lock_guard guard(lifecycle_);
    // The pipe is not drained here, so one wake reaches both threads. The sockets are closed only
    // after the joins, because the threads use them without a lock.
    wake_.wake();
    if (tcpThread_.joinable()) tcpThread_.join();
    if (udpThread_.joinable()) udpThread_.join();
    listener_.close();
    udp_.close();
  }

  std::uint16_t tcpPort() const { return tcpPort_; }
  std::uint16_t udpPort() const { return udpPort_; }
  const SessionStore& store() const { return store_; }
  const SimOptions& options() const { return options_; }
  const SimStats& stats() const { return stats_; }

 private:
  enum class Woken { stop, peer, deadline };

  // ---- TCP: one connection at a time -------------------------------------

  void tcpLoop() {
    for (;;) {
      if (!listener_.isOpen() && !listenAgain()) return;
      pollfd fds[] = {{wake_.fd(), POLLIN, 0}, {listener_.fd(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (fds[0].revents != 0) return;
      // A wake-up does not guarantee a connection, as the client may have given up; the loop then
      // polls again.
      std::optional<Accepted> accepted = listener_.accept();
      if (!accepted) continue;
      if (!options_.resetWhileServing) listener_.close();
      serve(PeerSocket(std::move(accepted->fd), accepted->peer));
    }
  }

  bool listenAgain() {
    bool told = false;
    for (;;) {
      try {
        listener_.open(options_.bindAddress, tcpPort_);
        return true;
      } catch (const std::exception& error) {
        if (!told) note(std::string("could not listen again, retrying: ") + error.what());
        told = true;
      }
      if (waitFor(nullptr, Clock::now() + relistenPause) == Woken::stop) return false;
    }
  }

  // What belongs to a single connection and is gone with it. The fault state is kept in the engine
  // instead, so a fault meant to happen once does not return on a reconnect.
  struct Connection {
    PeerSocket peer;
    LoggerResponder responder;
    RequestReader reader;
    LinkPacer pacer;
    bool muted = false;
  };

  void serve(PeerSocket peer) {
    stats_.connectionServed();
    note("connection from " + peer.name());
    Connection connection{std::move(peer),
                          LoggerResponder(store_, list_, options_, faults_, stats_),
                          RequestReader(), LinkPacer(options_.rateLimit), false};
    if (!serveUntilOver(connection)) return;  // stopped
    // The port opens again before this end of the connection closes, so that
    // a client that sees the simulator close it can connect again at once.
    if (!listener_.isOpen()) listenAgain();
    stats_.connectionEnded();
  }

  // False when the simulator was stopped meanwhile.
  bool serveUntilOver(Connection& connection) {
    Bytes buffer(receiveSize);
    for (;;) {
      if (waitFor(&connection.peer, std::nullopt, POLLIN) == Woken::stop) return false;
      const std::optional<std::size_t> got = connection.peer.receive(buffer);
      if (!got) continue;
      if (*got == 0) {
        note("connection from " + connection.peer.name() + " closed");
        return true;
      }
      connection.reader.append(ByteView(buffer.data(), *got));
      if (!answerBuffered(connection)) return true;
    }
  }

  // Answers every whole request buffered; false once the connection is over.
  bool answerBuffered(Connection& connection) {
    try {
      while (std::optional<RequestFrame> frame = connection.reader.next()) {
        if (connection.muted) continue;
        if (!answer(connection, *frame)) return false;
      }
      return true;
    } catch (const MalformedRequest& error) {
      note(std::string("closing the connection: the peer sent ") + error.what());
      return false;
    }
  }

  bool answer(Connection& connection, const RequestFrame& frame) {
    Answer answer = connection.responder.answer(frame);
    note(answer.note);
    if (!waitOutSilence(connection.peer)) return false;
    if (!pace(connection, answer.bytes.size())) return false;
    // The silence starts before the reply leaves, so that a peer which has the
    // reply never finds the keepalive still answered.
    if (answer.stallAfter > 0) {
      std::lock_guard guard(silenceLock_);
      silentUntil_ = deadlineAfter(answer.stallAfter);
    }
    if (!answer.bytes.empty() && !connection.peer.sendAll(answer.bytes, wake_)) return false;
    if (answer.closeAfter) {
      note("closed the connection from " + connection.peer.name());
      return false;
    }
    connection.muted = connection.muted || answer.muteAfter;
    return true;
  }

  // Each reply waits as long as its bytes take at the rate limit.
  bool pace(Connection& connection, std::size_t bytes) {
    if (options_.rateLimit <= 0) return true;
    // At 102400 bytes per second, 4096 bytes take 40 ms. The size is that of the whole reply, not
    // just the file bytes in it.
    return idleUntil(connection.peer, connection.pacer.replyAt(bytes, Clock::now()));
  }

  bool waitOutSilence(const PeerSocket& peer) {
    // Without a stall this is the clock's zero point, which has passed, so there is no wait.
    const Clock::time_point until = silentUntil();
    return Clock::now() >= until || idleUntil(peer, until);
  }

  // Waits until `deadline`; false when stopped or the peer went away first.
  bool idleUntil(const PeerSocket& peer, Clock::time_point deadline) {
    short events = peerClosedEvents;
    for (;;) {
      switch (waitFor(&peer, deadline, events)) {
        case Woken::stop: return false;
        case Woken::deadline: return true;
        case Woken::peer:
          // Hang-up or error with nothing asked for, or a peer that closed.
          if (events == 0 || peer.hasClosed()) return false;
          // The request stays unread in the socket, so polling for it again would return at once
          // each time. With an empty mask poll() still reports hang-ups and errors.
          events = 0;  // a request is waiting: it is read after the wait
          break;
      }
    }
  }

  // Waits for the stop, the peer's `events` (hang-ups always count) or the
  // deadline. The listener is open while serving only when resetting: a
  // connection that comes in meanwhile is the next client's when the peer has
  // hung up (it is accepted once this one is over); otherwise it is a second
  // connection, and is reset at once.
  Woken waitFor(const PeerSocket* peer, std::optional<Clock::time_point> deadline,
                short events = POLLIN) {
    for (;;) {
      // poll() skips negative descriptors, so a missing peer or listener leaves its slot unused
      // and the indexes stay fixed.
      pollfd fds[3] = {{wake_.fd(), POLLIN, 0}, {peer ? peer->fd() : -1, events, 0}, {-1, 0, 0}};
      const bool watchListener = peer && listener_.isOpen();
      if (watchListener) fds[2] = {listener_.fd(), POLLIN, 0};
      const int ready = ::poll(fds, 3, millisecondsUntil(deadline));
      if (ready < 0 && errno != EINTR) return Woken::stop;
      // Checked ahead of the peer and the deadline, so a stop wins when several are ready. A
      // failed poll() counts as a stop too, except for an interruption, which continues with a
      // freshly computed timeout.
      if (fds[0].revents != 0) return Woken::stop;
      if (watchListener && fds[2].revents != 0) {
        // The newcomer is left in the listener's queue, where tcpLoop accepts it next.
        if (peer->hasClosed()) return Woken::peer;
        turnAwayWaiting();
      }
      if (fds[1].revents != 0) return Woken::peer;
      if (deadline && Clock::now() >= *deadline) return Woken::deadline;
    }
  }

  void turnAwayWaiting() {
    while (std::optional<Accepted> extra = listener_.accept()) {
      stats_.connectionRefused();
      note("reset a second connection from " + extra->peer + " (busy)");
      resetConnection(std::move(extra->fd));
    }
  }

  Clock::time_point silentUntil() {
    // The TCP thread writes this time while the UDP thread reads it, so the value is copied out
    // under the lock.
    std::lock_guard guard(silenceLock_);
    return silentUntil_;
  }

  // ---- UDP: the keepalive -------------------------------------------------

  void udpLoop() {
    for (;;) {
      pollfd fds[] = {{wake_.fd(), POLLIN, 0}, {udp_.fd(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (fds[0].revents != 0) return;
      for (int i = 0; i < datagramsPerRound; ++i) {
        std::optional<Datagram> datagram = udp_.receive();
        if (!datagram) break;
        answerKeepalive(*datagram);
      }
    }
  }

  void answerKeepalive(const Datagram& datagram) {
    const std::string from = addressText(datagram.from);
    const std::string_view text(reinterpret_cast<const char*>(datagram.bytes.data()),
                                datagram.bytes.size());
    if (text != keepaliveRequest) {
      note("ignored a datagram of " + std::to_string(text.size()) + " B from " + from);
      return;
    }
    stats_.keepaliveReceived();
    if (options_.model == Model::five) {
      note("keepalive from " + from + " not answered (a MyChron 5 never does)");
      return;
    }
    if (Clock::now() < silentUntil()) {
      note("keepalive from " + from + " not answered (fault: stalled)");
      return;
    }
    const Bytes reply = options_.keepaliveReply.value_or(keepaliveAnswer());
    if (udp_.sendTo(datagram.from, reply)) {
      stats_.keepaliveAnswered();
      note("keepalive from " + from + " answered: " + std::to_string(reply.size()) + " B");
    }
  }

  // One line on standard error for each request and connection, unless quiet.
  void note(std::string_view line) const {
    if (!options_.quiet) Log::info("sim", line);
  }

  const SessionStore store_;
  const SimOptions options_;
  const Bytes list_;
  SimStats stats_;
  WakePipe wake_;

  std::mutex lifecycle_;  // start and stop
  bool started_ = false;
  std::uint16_t tcpPort_ = 0;  // set by start, before the threads exist
  std::uint16_t udpPort_ = 0;

  Listener listener_;   // the TCP thread's once started
  DatagramSocket udp_;  // the UDP thread's once started
  FaultState faults_;   // the TCP thread's
  std::thread tcpThread_;
  std::thread udpThread_;

  // Separate from lifecycle_, which stop() holds while it joins: a thread that needed that one to
  // read the stall would never finish.
  std::mutex silenceLock_;
  Clock::time_point silentUntil_{};  // a stall: no TCP reply, no keepalive answer before this
};

Simulator::Simulator(std::vector<SimFile> files, SimOptions options)
    : Simulator(SessionStore(std::move(files)), std::move(options)) {}

// Throws std::invalid_argument for options the engine rejects.
Simulator::Simulator(SessionStore store, SimOptions options)
    : engine_(std::make_unique<Engine>(std::move(store), std::move(options))) {}

// Defined here because unique_ptr needs the complete Engine to delete it. Destroying the engine
// stops the threads.
Simulator::~Simulator() = default;

void Simulator::start() { engine_->start(); }
void Simulator::stop() { engine_->stop(); }
std::uint16_t Simulator::tcpPort() const { return engine_->tcpPort(); }
std::uint16_t Simulator::udpPort() const { return engine_->udpPort(); }
const std::string& Simulator::bindAddress() const { return engine_->options().bindAddress; }
// The reference is valid as long as the simulator. The store is const in the engine, so it can be
// read while the threads serve.
const SessionStore& Simulator::store() const { return engine_->store(); }
const SimOptions& Simulator::options() const { return engine_->options(); }

std::int64_t Simulator::connectionsServed() const { return engine_->stats().connectionsServed(); }
// Blocks the calling thread only; the serving threads go on.
bool Simulator::waitUntilFree(double seconds) const {
  return engine_->stats().waitUntilFree(seconds);
}
std::int64_t Simulator::connectionsRefused() const { return engine_->stats().connectionsRefused(); }
std::int64_t Simulator::helloRequests() const { return engine_->stats().helloRequests(); }
std::int64_t Simulator::dataRequests() const { return engine_->stats().dataRequests(); }
std::int64_t Simulator::keepalivesReceived() const { return engine_->stats().keepalivesReceived(); }
std::int64_t Simulator::keepalivesAnswered() const { return engine_->stats().keepalivesAnswered(); }
std::vector<std::string> Simulator::fileRequests() const { return engine_->stats().fileRequests(); }
std::vector<std::int64_t> Simulator::requestedOffsets() const {
  return engine_->stats().requestedOffsets();
}
std::int64_t Simulator::otherRequests() const { return engine_->stats().otherRequests(); }

}  // namespace vellastra::sim
