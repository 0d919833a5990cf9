#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/base/throttled_log.h"
#include "core/base/unique_fd.h"
#include "core/base/wake_pipe.h"
#include "core/bridge/reply_buffers.h"
#include "core/link/socket_error.h"

namespace vellastra {

class LoggerGate;

// The bridge's time limits and bounds, with the standard values; tests
// shorten them.
struct BridgeTimings {
  double readTimeout = 10.0;  // for reading a whole request head
  double sendTimeout = 60.0;  // for writing a whole reply
  double pageWait = 120.0;    // how long a page request waits for the logger
  double statusMaxAge = 3.0;  // how old a probe answer "/status" reuses
  int maxOpenConnections = 32;
  // Of the open connections, how many may be event streams ("/events").
  int maxEventStreams = 8;
  double eventInterval = 0.1;    // the shortest time between two progress events
  double eventHeartbeat = 15.0;  // silence after which a stream gets a comment line
  // Session bytes that replies waiting to be sent may hold (ReplyBuffers).
  std::int64_t heldReplyBytes = ReplyBuffers::standardBound;
  // How often each kind of refusal is logged (per Host or Origin it names).
  ThrottledLogSettings refusalLog;
};

// The failure of opening the listening socket, as the owner shows it: the
// "already in use" text when binding found the port taken, and the "Could not
// listen on" text for every other failure, including those of listen itself.
SocketError listeningFailure(int code, std::uint16_t port, bool binding);

// The local HTTP server the website's page talks to. Listens on 127.0.0.1
// only; one thread per connection, each reading one request, answering it and
// closing. Created with std::make_shared.
//
// The logger is reached through the gate its owner gives it, which also holds
// the state that "/status" shows. The counts of open connections and of the
// event streams among them have a lock of their own, held only for the counts.
class BridgeServer : public std::enable_shared_from_this<BridgeServer> {
 public:
  BridgeServer(std::uint16_t port, std::shared_ptr<LoggerGate> gate, BridgeTimings timings = {});
  // The application keeps its server for the life of the process; a server
  // that goes away (in tests) closes its listening socket and ends the accept
  // thread. Connections being served keep the server alive until they end.
  ~BridgeServer();
  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;

  // Opens the listening socket on this thread (throws SocketError io with the
  // texts the owner shows), then accepts on a thread named "bridge". May be
  // called again after a failure.
  void start();
  // Opens the listening socket the same way and accepts on this thread.
  [[noreturn]] void run();

  std::string kind = "cli";  // set before start()
  // Runs on the starting thread once start() or run() is through opening the
  // listening socket, whether it listens or not, and before any connection is
  // accepted: where a program contains itself. Set before start().
  std::function<void()> beforeServing;

  // The bound port once started (the one picked when constructed with 0).
  std::uint16_t port() const;
  // The way to the logger that the requests take.
  LoggerGate& gate() const;
  const BridgeTimings& timings() const;
  // Connections being served right now.
  std::int64_t openConnections() const;
  // Takes one of the event stream slots; false when all are taken. Each slot
  // taken is given back with eventStreamClosed.
  bool openEventStream();
  void eventStreamClosed();
  std::int64_t openEventStreams() const;
  // The session bytes held by the replies that wait to be sent.
  ReplyBuffers& replyBuffers();
  // Where the refusals of requests are logged; the accept loop writes the
  // counts of those held back once their interval has passed.
  ThrottledLog& refusals();

 private:
  UniqueFd openListener();  // throws SocketError
  void acceptLoop(int listener);
  void admit(UniqueFd connection);
  void serveConnection(UniqueFd connection);
  void connectionEnded();

  const std::shared_ptr<LoggerGate> gate_;
  const std::uint16_t requestedPort_;
  std::atomic<std::uint16_t> boundPort_;
  const BridgeTimings timings_;
  ReplyBuffers replyBuffers_;
  ThrottledLog refusals_;

  mutable std::mutex connectionsLock_;
  std::int64_t openConnections_ = 0;
  std::int64_t openEventStreams_ = 0;

  // The accept thread of start() and the pipe that wakes it when the server
  // goes away.
  std::mutex startLock_;
  std::thread acceptThread_;
  UniqueFd listener_;
  std::optional<WakePipe> wake_;
  std::atomic<bool> closing_{false};
};

}  // namespace vellastra
