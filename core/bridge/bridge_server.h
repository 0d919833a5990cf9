#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/throttled_log.h"
#include "core/base/unique_fd.h"
#include "core/base/wake_pipe.h"
#include "core/bridge/bridge_records.h"
#include "core/bridge/reply_buffers.h"
#include "core/gate/logger_gate.h"
#include "core/gate/sighting_limits.h"
#include "core/link/link_config.h"
#include "core/link/socket.h"
#include "core/link/socket_error.h"
#include "core/sessions/my_chron.h"
#include "core/sessions/session_info.h"

namespace vellastra {

// The bridge's time limits and lookups, with the standard values; tests
// shorten the limits and inject the clock and the interface list.
struct BridgeTimings {
  double readTimeout = 10.0;  // for reading a whole request head
  double sendTimeout = 60.0;  // for writing a whole reply
  double pageWait = 120.0;    // how long a page request waits for the logger
  double statusMaxAge = 3.0;  // how old a probe answer "/status" reuses
  int maxOpenConnections = 32;
  // Session bytes that replies waiting to be sent may hold (ReplyBuffers).
  std::int64_t heldReplyBytes = ReplyBuffers::standardBound;
  SightingLimits sighting;  // the gate's looks at the logger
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
// Every use of the logger goes through the server's LoggerGate, which also
// holds the observable state; the server delegates to it. The count of open
// connections has a lock of its own, held only for the count.
class BridgeServer : public std::enable_shared_from_this<BridgeServer> {
  // First: the public onChange and onProgress below are the gate's.
  LoggerGate gate_;

 public:
  BridgeServer(std::uint16_t port, LinkConfig config, BridgeTimings timings = {});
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

  BridgeSnapshot snapshot() const;
  void note(std::string text, bool failed, bool linkFailed = false);
  // Cancels the current use of the logger, if there is one.
  void stopCurrent();

  std::string kind = "cli";  // set before start()
  // The gate's observers; set before start(). See LoggerGate.
  std::function<void()>& onChange = gate_.onChange;
  std::function<void(std::int64_t received, std::int64_t total)>& onProgress = gate_.onProgress;

  // The bound port once started (the one picked when constructed with 0).
  std::uint16_t port() const;
  const LinkConfig& config() const;
  const BridgeTimings& timings() const;
  // Connections being served right now.
  std::int64_t openConnections() const;
  // The session bytes held by the replies that wait to be sent.
  ReplyBuffers& replyBuffers();
  // Where the refusals of requests are logged; the accept loop writes the
  // counts of those held back once their interval has passed.
  ThrottledLog& refusals();

  // The gate's operations; see LoggerGate.
  DeviceSighting sighting(double maxAge);
  template <class Work>  // Work: R(const std::shared_ptr<MyChron>&)
  std::optional<std::invoke_result_t<Work&, const std::shared_ptr<MyChron>&>> withLogger(
      double waiting, Work&& work) {
    return gate_.withLogger(waiting, std::forward<Work>(work));
  }
  Bytes download(const SessionInfo& info, MyChron& client);

 private:
  UniqueFd openListener();  // throws SocketError
  void acceptLoop(int listener);
  void admit(UniqueFd connection);
  void serveConnection(UniqueFd connection);
  void connectionEnded();

  const std::uint16_t requestedPort_;
  std::atomic<std::uint16_t> boundPort_;
  const BridgeTimings timings_;
  ReplyBuffers replyBuffers_;
  ThrottledLog refusals_;

  mutable std::mutex connectionsLock_;
  std::int64_t openConnections_ = 0;

  // The accept thread of start() and the pipe that wakes it when the server
  // goes away.
  std::mutex startLock_;
  std::thread acceptThread_;
  UniqueFd listener_;
  std::optional<WakePipe> wake_;
  std::atomic<bool> closing_{false};
};

}  // namespace vellastra
