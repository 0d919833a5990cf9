#include "core/bridge/bridge_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <system_error>

#include "core/base/large_buffers.h"
#include "core/base/log.h"
#include "core/base/platform_words.h"
#include "core/bridge/bridge_request.h"
#include "core/bridge/request_handler.h"
#include "core/gate/logger_gate.h"
#include "core/link/socket_error.h"

namespace vellastra {
namespace {

constexpr int listenBacklog = 16;
// After a failed accept, so that a lasting failure (out of descriptors) is
// retried and logged a few times a second rather than in a tight loop.
constexpr auto acceptFailurePause = std::chrono::milliseconds(100);

void nameThisThread(const char* name) { pthread_setname_np(pthread_self(), name); }

// Sends on the connection never raise SIGPIPE: on Linux the socket layer sends
// with MSG_NOSIGNAL, elsewhere the socket says so itself.
void suppressBrokenPipe([[maybe_unused]] int fd) {
#if defined(SO_NOSIGPIPE)
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
}

}  // namespace

// The hint about another running copy is given only when bind itself finds the port taken; the
// same code from a later step gets the general message.
SocketError listeningFailure(int code, std::uint16_t port, bool binding) {
  if (binding && code == EADDRINUSE) {
    const PlatformWords& words = platformWords();
    return SocketError::io(code, "Port " + std::to_string(port) +
                                     " is already in use. Another copy of Vellastra (the " +
                                     std::string(words.appKind) + ", or `kartsync serve` in " +
                                     std::string(words.terminal) +
                                     ") is probably running already; use that one, or quit it "
                                     "first.");
  }
  return SocketError::system(code, "Could not listen on 127.0.0.1:" + std::to_string(port) + ": ");
}

// replyBuffers_ and refusals_ are built from the member timings_, not from the parameter, so
// timings_ has to be declared before both of them in the class.
BridgeServer::BridgeServer(std::uint16_t port, std::shared_ptr<LoggerGate> gate,
                           BridgeTimings timings)
    : gate_(std::move(gate)),
      requestedPort_(port),
      boundPort_(port),
      timings_(std::move(timings)),
      replyBuffers_(timings_.heldReplyBytes),
      refusals_("serve", timings_.refusalLog) {}

BridgeServer::~BridgeServer() {
  // Set before the wake, so that the loop finds it once poll returns. The join comes before the
  // members are destroyed, as the accept thread still uses them and the listener's descriptor.
  closing_ = true;
  if (wake_) wake_->wake();
  // The accept thread never holds the server, so this runs on another thread.
  if (acceptThread_.joinable()) acceptThread_.join();
}

// A failure to listen is held back until beforeServing has run, so the hook is called whether or
// not the port could be opened. A further call after a successful start does nothing.
void BridgeServer::start() {
  std::lock_guard guard(startLock_);
  if (acceptThread_.joinable()) return;  // started already
  UniqueFd listener;
  std::exception_ptr failure;
  try {
    listener = openListener();
    try {
      // Has to exist before the thread starts, because acceptLoop looks up its descriptor once, on
      // entry.
      wake_.emplace();
    } catch (const std::system_error& error) {
      throw listeningFailure(error.code().value(), requestedPort_, false);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (beforeServing) beforeServing();
  if (failure) std::rethrow_exception(failure);
  listener_ = std::move(listener);
  // The thread gets only the descriptor's number; listener_ keeps owning it and closes it after
  // the join.
  acceptThread_ = std::thread([this, fd = listener_.get()] {
    nameThisThread("bridge");
    acceptLoop(fd);
  });
}

void BridgeServer::run() {
  UniqueFd listener;
  try {
    listener = openListener();
  } catch (...) {
    if (beforeServing) beforeServing();
    throw;
  }
  const int fd = listener.get();
  {
    std::lock_guard guard(startLock_);
    listener_ = std::move(listener);
  }
  if (beforeServing) beforeServing();
  for (;;) acceptLoop(fd);  // returns only while the server is destroyed
}

UniqueFd BridgeServer::openListener() {
  giveLargeBuffersBack();  // downloads on many connection threads must not pile up
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (!listener) throw SocketError::system(errno);
  const int fd = listener.get();
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  const sockaddr_in address = socketAddress("127.0.0.1", requestedPort_);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    throw listeningFailure(errno, requestedPort_, true);
  }
  if (::listen(fd, listenBacklog) != 0) throw listeningFailure(errno, requestedPort_, false);
  setCloseOnExec(fd);
  setNonBlocking(fd);  // accept after poll must not block on a connection already gone
  // With a requested port of 0 the system picks one at bind, so the real port is known only now.
  // The log line below reads it through port().
  boundPort_ = boundPort(fd, requestedPort_);
  Log::info("serve", "listening on http://127.0.0.1:" + std::to_string(port()) + " (" +
                         std::string(platformWords().thisComputer) + " only)");
  return listener;
}

void BridgeServer::acceptLoop(int listener) {
  // Without a wake_, as when only run was called, poll watches just the listener.
  const int wake = wake_ ? wake_->fd() : -1;
  while (!closing_) {
    pollfd watched[2] = {{listener, POLLIN, 0}, {wake, POLLIN, 0}};
    // Wakes when the next count of refusals held back is due, if one is.
    const std::optional<double> countDue = refusals_.writePassed();
    // The extra millisecond lets poll return just after the count is due, not just before, when
    // the loop would go round for nothing: 0.5 seconds becomes 0.501. With no count due, -1 waits
    // without a limit.
    const int wait = countDue ? pollMilliseconds(*countDue + 0.001) : -1;
    const int ready = ::poll(watched, wake >= 0 ? 2 : 1, wait);
    if (closing_) return;
    // A wait that ran out also gives 0 and comes through here, so that the next round's
    // writePassed can write the count.
    if (ready <= 0) continue;  // interrupted
    UniqueFd connection(::accept(listener, nullptr, nullptr));
    if (connection) {
      // A program the application starts must not inherit the connection and
      // keep it open after the bridge closed it.
      setCloseOnExec(connection.get());
      admit(std::move(connection));
      continue;
    }
    // Saved at once, since later calls may overwrite errno.
    const int code = errno;
    if (code == EINTR || code == EAGAIN || code == EWOULDBLOCK) continue;
    Log::warn("serve", "accept failed: " + systemErrorText(code));
    std::this_thread::sleep_for(acceptFailurePause);
  }
}

// The slot is taken before the thread exists, so a burst of connections cannot overshoot the limit
// while threads are still starting. A refused connection is closed when its UniqueFd goes out of
// scope.
void BridgeServer::admit(UniqueFd connection) {
  bool admitted;
  {
    std::lock_guard guard(connectionsLock_);
    admitted = openConnections_ < timings_.maxOpenConnections;
    if (admitted) ++openConnections_;
  }
  if (!admitted) return;  // closed without a byte: the browser retries later
  try {
    // The thread holds a weak pointer until it runs, so a waiting one does not keep the server
    // alive; if the server is gone by then, the descriptor is closed with the closure. While
    // serving, the shared pointer keeps the server from being destroyed under the request.
    std::thread([weak = weak_from_this(), fd = std::move(connection)]() mutable {
      if (const std::shared_ptr<BridgeServer> server = weak.lock()) {
        server->serveConnection(std::move(fd));
      }
    }).detach();
  } catch (const std::system_error& error) {
    // No thread means that serveConnection will not run, so the slot has to be given back here.
    connectionEnded();
    Log::warn("serve", std::string("could not serve a connection: ") + error.what());
  }
}

void BridgeServer::serveConnection(UniqueFd fd) {
  suppressBrokenPipe(fd.get());
  setNonBlocking(fd.get());
  TCPSocket connection(std::move(fd));
  // An exception that left this detached thread would end the whole program, and it would skip
  // connectionEnded. Both handlers therefore log and fall through to the cleanup.
  try {
    if (const std::optional<BridgeRequest> request = readRequest(connection, timings_.readTimeout))
      handleRequest(*this, connection, *request);
  } catch (const std::exception& error) {
    Log::warn("serve", std::string("a request failed: ") + error.what());
  } catch (...) {
    Log::warn("serve", "a request failed");
  }
  // Closed before the slot is freed, so that a new connection is not admitted while this one still
  // holds its descriptor.
  connection.close();
  connectionEnded();
}

void BridgeServer::connectionEnded() {
  std::lock_guard guard(connectionsLock_);
  --openConnections_;
}

// True means that a stream slot was taken, and the caller must give it back with one call to
// eventStreamClosed. The test and the increment share one lock, so two threads cannot both take
// the last slot.
bool BridgeServer::openEventStream() {
  std::lock_guard guard(connectionsLock_);
  if (openEventStreams_ >= timings_.maxEventStreams) return false;
  ++openEventStreams_;
  return true;
}

void BridgeServer::eventStreamClosed() {
  std::lock_guard guard(connectionsLock_);
  --openEventStreams_;
}

std::int64_t BridgeServer::openEventStreams() const {
  std::lock_guard guard(connectionsLock_);
  return openEventStreams_;
}

// Until openListener has succeeded this is the requested port, which may be 0.
std::uint16_t BridgeServer::port() const { return boundPort_; }

LoggerGate& BridgeServer::gate() const { return *gate_; }

const BridgeTimings& BridgeServer::timings() const { return timings_; }

std::int64_t BridgeServer::openConnections() const {
  std::lock_guard guard(connectionsLock_);
  return openConnections_;
}

// The reference is good only as long as the server lives, which the shared pointer taken in admit
// ensures for a connection thread.
ReplyBuffers& BridgeServer::replyBuffers() { return replyBuffers_; }

ThrottledLog& BridgeServer::refusals() { return refusals_; }

}  // namespace vellastra
