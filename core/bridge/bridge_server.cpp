#include "core/bridge/bridge_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <system_error>

#include "core/bridge/bridge_request.h"
#include "core/bridge/request_handler.h"
#include "core/link/large_buffers.h"
#include "core/link/log.h"
#include "core/link/platform_words.h"
#include "core/link/socket_error.h"

namespace vellastra {
namespace {

constexpr int listenBacklog = 16;
// After a failed accept, so that a lasting failure (out of descriptors) is
// retried and logged a few times a second rather than in a tight loop.
constexpr auto acceptFailurePause = std::chrono::milliseconds(100);

void nameThisThread(const char* name) {
#if defined(__APPLE__)
  pthread_setname_np(name);
#else
  pthread_setname_np(pthread_self(), name);
#endif
}

void makeNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Sends on the connection never raise SIGPIPE: on Linux the socket layer sends
// with MSG_NOSIGNAL, elsewhere the socket says so itself.
void suppressBrokenPipe([[maybe_unused]] int fd) {
#if defined(SO_NOSIGPIPE)
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
}

std::uint16_t boundPortOf(int fd, std::uint16_t fallback) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return fallback;
  return ntohs(address.sin_port);
}

}  // namespace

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
  return SocketError::io(code, "Could not listen on 127.0.0.1:" + std::to_string(port) + ": " +
                                   systemErrorText(code));
}

BridgeServer::BridgeServer(std::uint16_t port, LinkConfig config, BridgeTimings timings)
    : requestedPort_(port),
      boundPort_(port),
      config_(std::move(config)),
      timings_(std::move(timings)) {}

BridgeServer::~BridgeServer() {
  closing_ = true;
  if (wakeWrite_ >= 0) {
    const char wake = 0;
    [[maybe_unused]] const ssize_t written = ::write(wakeWrite_, &wake, 1);
  }
  // The accept thread never holds the server, so this runs on another thread.
  if (acceptThread_.joinable()) acceptThread_.join();
  for (const int fd : {listener_, wakeRead_, wakeWrite_})
    if (fd >= 0) ::close(fd);
}

void BridgeServer::start() {
  std::lock_guard guard(startLock_);
  if (acceptThread_.joinable()) return;  // started already
  const int listener = openListener();
  int wake[2];
  if (::pipe(wake) != 0) {
    const int code = errno;
    ::close(listener);
    throw listeningFailure(code, requestedPort_, false);
  }
  listener_ = listener;
  wakeRead_ = wake[0];
  wakeWrite_ = wake[1];
  acceptThread_ = std::thread([this, listener] {
    nameThisThread("bridge");
    acceptLoop(listener);
  });
}

void BridgeServer::run() {
  const int listener = openListener();
  {
    std::lock_guard guard(startLock_);
    listener_ = listener;
  }
  for (;;) acceptLoop(listener);  // returns only while the server is destroyed
}

int BridgeServer::openListener() {
  giveLargeBuffersBack();  // downloads on many connection threads must not pile up
  const int fd = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (fd < 0) {
    const int code = errno;
    throw SocketError::io(code, systemErrorText(code));
  }
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  const sockaddr_in address = socketAddress("127.0.0.1", requestedPort_);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int code = errno;
    ::close(fd);
    throw listeningFailure(code, requestedPort_, true);
  }
  if (::listen(fd, listenBacklog) != 0) {
    const int code = errno;
    ::close(fd);
    throw listeningFailure(code, requestedPort_, false);
  }
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  makeNonBlocking(fd);  // accept after poll must not block on a connection already gone
  boundPort_ = boundPortOf(fd, requestedPort_);
  Log::info("serve",
            "listening on http://127.0.0.1:" + std::to_string(port()) + " (" +
                std::string(platformWords().thisComputer) + " only)");
  return fd;
}

void BridgeServer::acceptLoop(int listener) {
  while (!closing_) {
    pollfd watched[2] = {{listener, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    const int ready = ::poll(watched, wakeRead_ >= 0 ? 2 : 1, -1);
    if (closing_) return;
    if (ready <= 0) continue;  // interrupted
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd >= 0) {
      // A program the application starts must not inherit the connection and
      // keep it open after the bridge closed it.
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
      admit(fd);
      continue;
    }
    const int code = errno;
    if (code == EINTR || code == EAGAIN || code == EWOULDBLOCK) continue;
    Log::warn("serve", "accept failed: " + systemErrorText(code));
    std::this_thread::sleep_for(acceptFailurePause);
  }
}

void BridgeServer::admit(int fd) {
  bool admitted;
  {
    std::lock_guard guard(stateLock_);
    admitted = openConnections_ < timings_.maxOpenConnections;
    if (admitted) ++openConnections_;
  }
  if (!admitted) {
    ::close(fd);  // without a byte: the browser retries later
    return;
  }
  try {
    std::thread([weak = weak_from_this(), fd] {
      const std::shared_ptr<BridgeServer> server = weak.lock();
      if (!server) {
        ::close(fd);
        return;
      }
      server->serveConnection(fd);
    }).detach();
  } catch (const std::system_error& error) {
    ::close(fd);
    connectionEnded();
    Log::warn("serve", std::string("could not serve a connection: ") + error.what());
  }
}

void BridgeServer::serveConnection(int fd) {
  TCPSocket connection(fd);
  suppressBrokenPipe(fd);
  makeNonBlocking(fd);
  try {
    if (const std::optional<BridgeRequest> request = readRequest(connection, timings_.readTimeout))
      handleRequest(*this, connection, *request);
  } catch (const std::exception& error) {
    Log::warn("serve", std::string("a request failed: ") + error.what());
  } catch (...) {
    Log::warn("serve", "a request failed");
  }
  connection.close();
  connectionEnded();
}

void BridgeServer::connectionEnded() {
  std::lock_guard guard(stateLock_);
  --openConnections_;
}

BridgeSnapshot BridgeServer::snapshot() const {
  std::lock_guard guard(stateLock_);
  return state_;
}

void BridgeServer::changeState(const std::function<void(BridgeSnapshot&)>& mutation) {
  bool changed;
  {
    std::lock_guard guard(stateLock_);
    const BridgeSnapshot before = state_;
    mutation(state_);
    changed = !(before == state_);
  }
  if (changed && onChange) onChange();
}

void BridgeServer::note(std::string text, bool failed) {
  BridgeSnapshot::Outcome outcome{std::move(text), failed, std::chrono::system_clock::now()};
  changeState([&](BridgeSnapshot& state) { state.last = std::move(outcome); });
}

void BridgeServer::stopCurrent() {
  std::shared_ptr<MyChron> client;
  {
    std::lock_guard guard(stateLock_);
    client = current_;
  }
  if (!client) return;
  Log::info("serve", "stop asked for");
  client->cancel();
  // Only while that use still runs: a use that ended meanwhile has cleared
  // `stopping` already, and setting it now would leave it set.
  changeState([&](BridgeSnapshot& state) {
    if (current_ == client) state.stopping = true;
  });
}

std::uint16_t BridgeServer::port() const { return boundPort_; }

const LinkConfig& BridgeServer::config() const { return config_; }

const BridgeTimings& BridgeServer::timings() const { return timings_; }

std::int64_t BridgeServer::openConnections() const {
  std::lock_guard guard(stateLock_);
  return openConnections_;
}

}  // namespace vellastra
