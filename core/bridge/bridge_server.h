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
#include "core/base/unique_fd.h"
#include "core/base/wake_pipe.h"
#include "core/bridge/bridge_records.h"
#include "core/bridge/reply_buffers.h"
#include "core/bridge/steady_timed_mutex.h"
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
  double probeWait = 0.6;     // the keepalive probe's wait for an answer
  double helloWithin = 3.0;   // each step of the HELLO check
  double helloRetry = 20.0;   // a HELLO check's answer holds this long before a new check
  double statusMaxAge = 3.0;  // how old a probe answer "/status" reuses
  int maxOpenConnections = 32;
  // Session bytes that replies waiting to be sent may hold (ReplyBuffers).
  std::int64_t heldReplyBytes = ReplyBuffers::standardBound;
  std::function<Clock::time_point()> now = [] { return Clock::now(); };  // for cache ages
  std::function<std::vector<LocalInterface>()> interfaces = localIPv4Interfaces;
};

// The failure of opening the listening socket, as the owner shows it: the
// "already in use" text when binding found the port taken, and the "Could not
// listen on" text for every other failure, including those of listen itself.
SocketError listeningFailure(int code, std::uint16_t port, bool binding);

// Takes the lock within `seconds` (at once when the wait is not positive).
bool lockWithin(std::unique_lock<SteadyTimedMutex>& lock, double seconds);

// The local HTTP server the website's page talks to, and the gate in front of
// the logger: every use of the logger runs inside withLogger, one at a time.
//
// Listens on 127.0.0.1 only; one thread per connection, each reading one
// request, answering it and closing. Created with std::make_shared.
//
// Locks: stateLock_ guards the state, the current client, the caches and the
// connection count, and is held only for short copies and updates.
// deviceLock_ is held for whole uses of the logger; stateLock_ may be taken
// while deviceLock_ is held, never the other way round.
class BridgeServer : public std::enable_shared_from_this<BridgeServer> {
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
  void note(std::string text, bool failed);
  // Cancels the current use of the logger, if there is one.
  void stopCurrent();

  std::string kind = "cli";        // set before start()
  std::function<void()> onChange;  // set before start(); runs with no lock held
  // A step of the running download's counters: called instead of onChange,
  // when set, on the downloading thread after every chunk, with no lock held.
  // Set before start(); it must be quick.
  std::function<void(std::int64_t received, std::int64_t total)> onProgress;

  // The bound port once started (the one picked when constructed with 0).
  std::uint16_t port() const;
  const LinkConfig& config() const;
  const BridgeTimings& timings() const;
  // Connections being served right now.
  std::int64_t openConnections() const;
  // The session bytes held by the replies that wait to be sent.
  ReplyBuffers& replyBuffers();

  // Whether the logger is there: a keepalive probe answer younger than maxAge
  // is reused; a silent logger gets the HELLO check. Never waits for the
  // device lock and never fails.
  DeviceSighting sighting(double maxAge);

  // Runs work(client) with a fresh client, holding the device lock, with the
  // client published for stopCurrent and the state busy. Nothing when the lock
  // did not come free within `waiting` seconds. A failure of the work is passed
  // on after the teardown.
  template <class Work>  // Work: R(const std::shared_ptr<MyChron>&)
  std::optional<std::invoke_result_t<Work&, const std::shared_ptr<MyChron>&>> withLogger(
      double waiting, Work&& work);

  // The client's download of `info` with its progress in the state's
  // transfer. Call inside withLogger with the client it provided.
  Bytes download(const SessionInfo& info, MyChron& client);

 private:
  struct Probe {
    Clock::time_point at;
    bool answered = false;
  };
  struct Greeting {
    std::string network;  // this computer's address on the logger's network, or "override"
    bool ok = false;
    Clock::time_point at;
  };

  // Ends a use of the logger whichever way the work left.
  class UseTeardown {
   public:
    UseTeardown(BridgeServer& server, std::shared_ptr<MyChron> client)
        : server_(server), client_(std::move(client)) {}
    ~UseTeardown() { server_.endUse(client_); }
    UseTeardown(const UseTeardown&) = delete;
    UseTeardown& operator=(const UseTeardown&) = delete;

   private:
    BridgeServer& server_;
    std::shared_ptr<MyChron> client_;
  };

  // The one way the state changes; calls onChange when it differs afterwards.
  void changeState(const std::function<void(BridgeSnapshot&)>& mutation);
  // The transfer's counters, changed in place: once per chunk, so without the
  // copies of the whole state that changeState makes.
  void advanceTransfer(const std::string& name, std::int64_t received, std::int64_t total);

  UniqueFd openListener();  // throws SocketError
  void acceptLoop(int listener);
  void admit(UniqueFd connection);
  void serveConnection(UniqueFd connection);
  void connectionEnded();

  std::shared_ptr<MyChron> beginUse();
  void endUse(const std::shared_ptr<MyChron>& client) noexcept;

  KeepaliveState keepaliveState(const std::string& host, bool probeAllowed, double maxAge);
  bool helloCheck(const std::string& key);

  const std::uint16_t requestedPort_;
  std::atomic<std::uint16_t> boundPort_;
  const LinkConfig config_;
  const BridgeTimings timings_;
  ReplyBuffers replyBuffers_;

  SteadyTimedMutex deviceLock_;
  mutable std::mutex stateLock_;
  BridgeSnapshot state_;
  std::shared_ptr<MyChron> current_;
  std::optional<Probe> probe_;
  std::optional<Greeting> greeting_;
  std::int64_t openConnections_ = 0;

  // The accept thread of start() and the pipe that wakes it when the server
  // goes away.
  std::mutex startLock_;
  std::thread acceptThread_;
  UniqueFd listener_;
  std::optional<WakePipe> wake_;
  std::atomic<bool> closing_{false};
};

template <class Work>
std::optional<std::invoke_result_t<Work&, const std::shared_ptr<MyChron>&>>
BridgeServer::withLogger(double waiting, Work&& work) {
  using Result = std::invoke_result_t<Work&, const std::shared_ptr<MyChron>&>;
  std::unique_lock<SteadyTimedMutex> device(deviceLock_, std::defer_lock);
  if (!lockWithin(device, waiting)) return std::nullopt;
  const std::shared_ptr<MyChron> client = beginUse();
  UseTeardown teardown(*this, client);  // runs before the device lock is released
  return std::optional<Result>(std::in_place, work(client));
}

}  // namespace vellastra
