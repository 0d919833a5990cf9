#include "core/link/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <utility>

namespace vellastra {

namespace {

constexpr double receiveSlice = 0.2;
constexpr double sendSlice = 0.25;
// Far enough for any wait, near enough for steady_clock's range.
constexpr double longestWait = 1e9;

double secondsSince(Clock::time_point then, Clock::time_point now) {
  return std::chrono::duration<double>(now - then).count();
}

double secondsUntil(Clock::time_point deadline) {
  return std::chrono::duration<double>(deadline - Clock::now()).count();
}

// One bounded wait; an interruption just ends the slice early.
void waitFor(int fd, short events, int milliseconds) {
  pollfd entry{fd, events, 0};
  ::poll(&entry, 1, milliseconds);
}

// The slice of a sliced wait, plus the millisecond that keeps it from being 0.
int sliceMilliseconds(double slice, double left) {
  const int ms = pollMilliseconds(std::min(slice, left));
  return ms < INT_MAX ? ms + 1 : ms;
}

void setNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

void setNoDelay(int fd) {
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

bool wouldBlock(int code) { return code == EINTR || code == EAGAIN || code == EWOULDBLOCK; }

[[noreturn]] void throwConnect(int code) { throw SocketError::connect(code, systemErrorText(code)); }

// Waits for a connect in progress to finish, within `milliseconds`.
void finishConnect(int fd, int milliseconds) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd entry{fd, POLLOUT, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (ready == 0) throw SocketError::timeout();
    if (ready > 0) break;
    if (errno != EINTR) throwConnect(errno);
  }
  int pending = 0;
  socklen_t length = sizeof pending;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) != 0) throwConnect(errno);
  if (pending != 0) throwConnect(pending);
}

// The stop flag first, then the keepalive; each is read on its own.
std::optional<SocketError> watchFailure(const StopSignal* stop, const KeepaliveReplies* keepalive,
                                        const ConnectionActivity* connection, double stall,
                                        double quiet) {
  if (stop != nullptr && stop->isSet()) return SocketError::stopped();
  if (keepalive == nullptr || connection == nullptr) return std::nullopt;
  const auto lastReply = keepalive->lastReply();
  if (!lastReply) return std::nullopt;  // never answered: nothing to judge by
  const auto now = Clock::now();
  if (secondsSince(*lastReply, now) > stall &&
      secondsSince(connection->lastBytes(), now) > quiet) {
    return SocketError::cancelled();
  }
  return std::nullopt;
}

std::vector<std::string> dottedPieces(const std::string& host) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= host.size()) {
    const std::size_t dot = std::min(host.find('.', start), host.size());
    if (dot > start) pieces.push_back(host.substr(start, dot - start));
    start = dot + 1;
  }
  return pieces;
}

// The first `count` pieces joined by dots, with a final dot.
std::string prefixOf(const std::vector<std::string>& pieces, std::size_t count) {
  std::string prefix;
  for (std::size_t i = 0; i < std::min(count, pieces.size()); ++i) prefix += pieces[i] + ".";
  return prefix.empty() ? "." : prefix;
}

}  // namespace

int pollMilliseconds(double seconds) {
  if (!(seconds > 0)) return 0;  // also NaN
  const double ms = seconds * 1000;
  if (ms >= static_cast<double>(INT_MAX)) return INT_MAX;
  return static_cast<int>(ms);
}

Clock::time_point deadlineAfter(double seconds) {
  const auto now = Clock::now();
  if (!(seconds > 0)) return now;
  const std::chrono::duration<double> wait(std::min(seconds, longestWait));
  return now + std::chrono::duration_cast<Clock::duration>(wait);
}

sockaddr_in socketAddress(const std::string& host, std::uint16_t port) {
  const std::string text = host == "localhost" ? std::string("127.0.0.1") : host;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  // A NUL inside the text would make inet_pton read only its start.
  if (text.find('\0') != std::string::npos ||
      ::inet_pton(AF_INET, text.c_str(), &address.sin_addr) != 1) {
    throw SocketError::badAddress(host);
  }
  return address;
}

// ---------------------------------------------------------------------------
// TCPSocket

TCPSocket TCPSocket::connect(const std::string& host, std::uint16_t port, double timeout) {
  const sockaddr_in address = socketAddress(host, port);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) throwConnect(errno);
  TCPSocket socket(fd);  // closes the descriptor on every failure below
  // Broken pipes are avoided per send with MSG_NOSIGNAL.
  setNonBlocking(fd);
  setNoDelay(fd);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    return socket;
  }
  if (errno != EINPROGRESS) throwConnect(errno);
  finishConnect(fd, std::max(pollMilliseconds(timeout), 1));
  return socket;
}

TCPSocket::TCPSocket(int fd) : fd_(fd) {}

TCPSocket::TCPSocket(TCPSocket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), sentLast_(std::exchange(other.sentLast_, false)) {}

TCPSocket& TCPSocket::operator=(TCPSocket&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    sentLast_ = std::exchange(other.sentLast_, false);
  }
  return *this;
}

TCPSocket::~TCPSocket() { close(); }

int TCPSocket::fd() const { return fd_; }

void TCPSocket::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void TCPSocket::send(ByteView bytes, double timeout) {
  if (fd_ < 0) throw SocketError::closed();
  const auto deadline = deadlineAfter(timeout);
  std::size_t done = 0;
  while (done < bytes.size()) {
    errno = 0;
    const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    const int code = errno;
    if (wouldBlock(code)) {
      const double left = secondsUntil(deadline);
      if (left <= 0) throw SocketError::timeout();
      waitFor(fd_, POLLOUT, sliceMilliseconds(sendSlice, left));
      continue;
    }
    if (code == EPIPE || code == ECONNRESET) throw SocketError::closed();
    throw SocketError::io(code, "send failed: " + systemErrorText(code));
  }
  if (done > 0) sentLast_ = true;
}

Bytes TCPSocket::receive(std::size_t max, double timeout) {
  Bytes buffer(max);
  buffer.resize(receiveUntil(buffer, timeout, Watch{}));
  return buffer;
}

Bytes TCPSocket::receiveWatched(std::size_t max, double timeout, const StopSignal* stop,
                                const KeepaliveReplies* keepalive,
                                const ConnectionActivity& connection, double stall,
                                double quiet) {
  Bytes buffer(max);
  buffer.resize(receiveWatched(buffer, timeout, stop, keepalive, connection, stall, quiet));
  return buffer;
}

std::size_t TCPSocket::receiveWatched(std::span<std::uint8_t> space, double timeout,
                                      const StopSignal* stop, const KeepaliveReplies* keepalive,
                                      const ConnectionActivity& connection, double stall,
                                      double quiet) {
  return receiveUntil(space, timeout, Watch{stop, keepalive, &connection, stall, quiet});
}

// Right after a send the reply is hardly ever there yet, so the read that
// would only find nothing is left out and the wait comes first: one system
// call less per exchange. Before any failure the read is still made, so bytes
// that are there always win over the watch and the deadline.
std::size_t TCPSocket::receiveUntil(std::span<std::uint8_t> space, double timeout,
                                    const Watch& watch) {
  if (fd_ < 0) throw SocketError::closed();
  const auto deadline = deadlineAfter(timeout);
  bool readSkipped = std::exchange(sentLast_, false);
  for (;;) {
    if (!readSkipped) {
      if (const std::size_t n = readAvailable(space)) return n;
    }
    auto failure = watchFailure(watch.stop, watch.keepalive, watch.connection, watch.stall,
                                watch.quiet);
    const double left = secondsUntil(deadline);
    if (!failure && left <= 0) failure = SocketError::timeout();
    if (failure) {
      if (readSkipped) {
        if (const std::size_t n = readAvailable(space)) return n;
      }
      throw *failure;
    }
    readSkipped = false;
    waitFor(fd_, POLLIN, sliceMilliseconds(receiveSlice, left));
  }
}

std::size_t TCPSocket::readAvailable(std::span<std::uint8_t> space) {
  const ssize_t n = ::recv(fd_, space.data(), space.size(), 0);
  if (n > 0) return static_cast<std::size_t>(n);
  if (n == 0) throw SocketError::closed();
  const int code = errno;
  if (code == ECONNRESET) throw SocketError::closed();
  if (!wouldBlock(code)) throw SocketError::io(code, "receive failed: " + systemErrorText(code));
  return 0;
}

// ---------------------------------------------------------------------------
// UDPSocket

UDPSocket::UDPSocket(const std::string& host, std::uint16_t port) : fd_(-1) {
  const sockaddr_in address = socketAddress(host, port);
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd_ < 0) {
    const int code = errno;
    throw SocketError::io(code, systemErrorText(code));
  }
  setNonBlocking(fd_);
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int code = errno;
    close();
    throwConnect(code);
  }
}

UDPSocket::UDPSocket(UDPSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

UDPSocket& UDPSocket::operator=(UDPSocket&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UDPSocket::~UDPSocket() { close(); }

int UDPSocket::fd() const { return fd_; }

void UDPSocket::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// ---------------------------------------------------------------------------
// Local interfaces

std::vector<LocalInterface> localIPv4Interfaces() {
  std::vector<LocalInterface> result;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return result;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
    char text[1025];
    if (::getnameinfo(entry->ifa_addr, sizeof(sockaddr_in), text, sizeof text, nullptr, 0,
                      NI_NUMERICHOST) != 0) {
      continue;
    }
    result.push_back({entry->ifa_name != nullptr ? entry->ifa_name : "", text});
  }
  ::freeifaddrs(list);
  return result;
}

std::optional<LocalInterface> localInterfaceFor(const std::string& host) {
  return localInterfaceFor(host, localIPv4Interfaces());
}

std::optional<LocalInterface> localInterfaceFor(const std::string& host,
                                                const std::vector<LocalInterface>& interfaces) {
  const auto pieces = dottedPieces(host);
  for (std::size_t count : {3, 2}) {
    const std::string prefix = prefixOf(pieces, count);
    for (const auto& candidate : interfaces) {
      if (candidate.address != host && candidate.address.starts_with(prefix)) return candidate;
    }
  }
  return std::nullopt;
}

}  // namespace vellastra
