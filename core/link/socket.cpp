#include "core/link/socket.h"

#include <arpa/inet.h>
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

// One bounded wait, which a stop's wake descriptor (when there is one) ends
// early; so does an interruption.
void waitFor(int fd, short events, int milliseconds, const StopSignal* stop = nullptr) {
  pollfd entries[2] = {{fd, events, 0}, {stop ? stop->wakeFd() : -1, POLLIN, 0}};
  ::poll(entries, entries[1].fd < 0 ? 1 : 2, milliseconds);
}

bool isStopped(const StopSignal* stop) { return stop != nullptr && stop->isSet(); }

// The slice of a sliced wait, plus the millisecond that keeps it from being 0.
int sliceMilliseconds(double slice, double left) {
  // With 0.0004 seconds left, truncation gives 0 and poll would return at once, spinning until the
  // deadline; adding 1 makes it sleep. A full receive slice becomes 201 ms. INT_MAX is left alone
  // because adding to it would overflow.
  const int ms = pollMilliseconds(std::min(slice, left));
  return ms < INT_MAX ? ms + 1 : ms;
}

// Turns off the coalescing of small writes, so a short request leaves without waiting for earlier
// data to be acknowledged. A failure is ignored, since the connection works without it.
void setNoDelay(int fd) {
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

bool wouldBlock(int code) { return code == EINTR || code == EAGAIN || code == EWOULDBLOCK; }

[[noreturn]] void throwConnect(int code) { throw SocketError::connect(code); }

// Waits for a connect in progress to finish, within `milliseconds`, or until
// `stop` is set.
void finishConnect(int fd, int milliseconds, const StopSignal* stop) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    if (isStopped(stop)) throw SocketError::stopped();
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd entries[2] = {{fd, POLLOUT, 0}, {stop ? stop->wakeFd() : -1, POLLIN, 0}};
    const int ready = ::poll(entries, entries[1].fd < 0 ? 1 : 2,
                             static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (ready == 0) throw SocketError::timeout();
    if (ready > 0 && entries[0].revents != 0) break;
    if (ready < 0 && errno != EINTR) throwConnect(errno);
  }
  int pending = 0;
  socklen_t length = sizeof pending;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) != 0) throwConnect(errno);
  if (pending != 0) throwConnect(pending);
}

// The stop flag first, then the keepalive; each is read on its own.
std::optional<SocketError> watchFailure(const ReceiveWatch& watch, Clock::time_point now) {
  if (watch.stop != nullptr && watch.stop->isSet()) return SocketError::stopped();
  if (watch.keepalive == nullptr || watch.connection == nullptr) return std::nullopt;
  const auto lastReply = watch.keepalive->lastReply();
  if (!lastReply) return std::nullopt;  // never answered: nothing to judge by
  // Both silences are required. With a stall of 5 and a quiet of 2, a last reply 6 seconds ago is
  // tolerated while bytes came 1 second ago, because a busy transfer shows that the logger is
  // alive.
  if (secondsSince(*lastReply, now) > watch.stall &&
      secondsSince(watch.connection->lastBytes(), now) > watch.quiet) {
    return SocketError::cancelled();
  }
  return std::nullopt;
}

// The first `count` pieces joined by dots, with a final dot.
std::string prefixOf(const std::vector<std::string>& pieces, std::size_t count) {
  // The final dot keeps "10.1." from matching 10.10.0.5. Without any pieces the result is ".",
  // which no address starts with; an empty prefix would match them all.
  std::string prefix;
  for (std::size_t i = 0; i < std::min(count, pieces.size()); ++i) prefix += pieces[i] + ".";
  return prefix.empty() ? "." : prefix;
}

}  // namespace

sockaddr_in socketAddress(const std::string& host, std::uint16_t port) {
  // inet_pton resolves no names, so this one is translated by hand. The error below still quotes
  // `host` as the caller wrote it.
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

std::uint16_t boundPort(int fd, std::uint16_t fallback) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return fallback;
  return ntohs(address.sin_port);
}

// ---------------------------------------------------------------------------
// TCPSocket

TCPSocket TCPSocket::connect(const std::string& host, std::uint16_t port, double timeout,
                             const StopSignal* stop) {
  const sockaddr_in address = socketAddress(host, port);
  UniqueFd owned(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
  if (!owned) throwConnect(errno);
  const int fd = owned.get();
  // Broken pipes are avoided per send with MSG_NOSIGNAL.
  setNonBlocking(fd);
  setNoDelay(fd);
  TCPSocket socket(std::move(owned));  // closes the descriptor on every failure below
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    return socket;
  }
  if (errno != EINPROGRESS) throwConnect(errno);
  finishConnect(fd, std::max(pollMilliseconds(timeout), 1), stop);
  return socket;
}

TCPSocket::TCPSocket(UniqueFd fd) : fd_(std::move(fd)) {}

TCPSocket::TCPSocket(int fd) : fd_(fd) {}

TCPSocket::TCPSocket(TCPSocket&& other) noexcept
    : fd_(std::move(other.fd_)), sentLast_(std::exchange(other.sentLast_, false)) {}

TCPSocket& TCPSocket::operator=(TCPSocket&& other) noexcept {
  if (this != &other) {
    fd_ = std::move(other.fd_);
    sentLast_ = std::exchange(other.sentLast_, false);
  }
  return *this;
}

int TCPSocket::fd() const { return fd_.get(); }

void TCPSocket::close() { fd_.reset(); }

void TCPSocket::send(ByteView bytes, double timeout) {
  std::size_t sent = 0;
  send(bytes, timeout, sent);
}

void TCPSocket::send(ByteView bytes, double timeout, std::size_t& done) {
  // Reset before the first possible throw, so the count is right even when the socket is already
  // closed.
  done = 0;
  if (!fd_) throw SocketError::closed();
  // A send almost always goes at once: the clock is read only when it waits.
  std::optional<Clock::time_point> deadline;
  while (done < bytes.size()) {
    // A send that returns 0 sets no errno; clearing it keeps an older EAGAIN from being taken for
    // this call's result.
    errno = 0;
    const ssize_t n = ::send(fd_.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      // The kernel may take part of the data: if 600 of 1000 bytes go, the next round starts at
      // byte 600.
      done += static_cast<std::size_t>(n);
      continue;
    }
    const int code = errno;
    if (wouldBlock(code)) {
      // Set at the first wait and kept from then on, so partial progress does not renew the
      // timeout. A timeout of 0 still sends whatever fits at once.
      if (!deadline) deadline = deadlineAfter(timeout);
      const double left = secondsUntil(*deadline);
      if (left <= 0) throw SocketError::timeout();
      waitFor(fd_.get(), POLLOUT, sliceMilliseconds(sendSlice, left));
      continue;
    }
    if (code == EPIPE || code == ECONNRESET) throw SocketError::closed();
    throw SocketError::system(code, "send failed: ");
  }
  if (done > 0) sentLast_ = true;
}

Bytes TCPSocket::receive(std::size_t max, double timeout) {
  return receiveWatched(max, timeout, ReceiveWatch{});
}

Bytes TCPSocket::receiveWatched(std::size_t max, double timeout, const ReceiveWatch& watch) {
  // `max` must be at least 1: a read into no space returns 0, which readAvailable takes for a
  // closed connection.
  Bytes buffer(max);
  buffer.resize(receiveWatched(buffer, timeout, watch));
  return buffer;
}

// Right after a send the reply is hardly ever there yet, so the read that
// would only find nothing is left out and the wait comes first: one system
// call less per exchange. Before any failure the read is still made, so bytes
// that are there always win over the watch and the deadline. The clock is
// read once per wait; the first one also sets the deadline.
std::size_t TCPSocket::receiveWatched(std::span<std::uint8_t> space, double timeout,
                                      const ReceiveWatch& watch) {
  if (!fd_) throw SocketError::closed();
  Clock::time_point now = Clock::now();
  const auto deadline = deadlineAfter(timeout, now);
  bool readSkipped = std::exchange(sentLast_, false);
  for (bool first = true;; first = false) {
    if (!readSkipped) {
      if (const std::size_t n = readAvailable(space)) return n;
    }
    if (!first) now = Clock::now();
    auto failure = watchFailure(watch, now);
    const double left = secondsUntil(deadline, now);
    if (!failure && left <= 0) failure = SocketError::timeout();
    if (failure) {
      if (readSkipped) {
        if (const std::size_t n = readAvailable(space)) return n;
      }
      throw *failure;
    }
    readSkipped = false;
    waitFor(fd_.get(), POLLIN, sliceMilliseconds(receiveSlice, left), watch.stop);
  }
}

std::size_t TCPSocket::readAvailable(std::span<std::uint8_t> space) {
  const ssize_t n = ::recv(fd_.get(), space.data(), space.size(), 0);
  if (n > 0) return static_cast<std::size_t>(n);
  if (n == 0) throw SocketError::closed();
  const int code = errno;
  if (code == ECONNRESET) throw SocketError::closed();
  if (!wouldBlock(code)) throw SocketError::system(code, "receive failed: ");
  return 0;
}

// ---------------------------------------------------------------------------
// UDPSocket

UDPSocket::UDPSocket(const std::string& host, std::uint16_t port) {
  const sockaddr_in address = socketAddress(host, port);
  fd_.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
  if (!fd_) throw SocketError::system(errno);
  setNonBlocking(fd_.get());
  // On a datagram socket this sends nothing and just fixes the peer, so there is no handshake to
  // wait for; datagrams from other senders are then filtered out by the kernel.
  if (::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    throwConnect(errno);
  }
}

int UDPSocket::fd() const { return fd_.get(); }

void UDPSocket::close() { fd_.reset(); }

// ---------------------------------------------------------------------------
// Local interfaces

std::vector<std::string> dottedPieces(const std::string& host) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= host.size()) {
    // Without a further dot, the end of the text closes the last piece, and `start` then moves
    // past the size and ends the loop. "10..1" gives 10 and 1: the middle piece has no length and
    // is skipped.
    const std::size_t dot = std::min(host.find('.', start), host.size());
    if (dot > start) pieces.push_back(host.substr(start, dot - start));
    start = dot + 1;
  }
  return pieces;
}

std::vector<LocalInterface> localIPv4Interfaces() {
  std::vector<LocalInterface> result;
  ifaddrs* list = nullptr;
  // A failure looks the same to the caller as a computer without a network: an empty list.
  if (::getifaddrs(&list) != 0) return result;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // Some interfaces carry no address at all, so the null check has to come before the family is
    // read.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
    char text[1025];
    if (::getnameinfo(entry->ifa_addr, sizeof(sockaddr_in), text, sizeof text, nullptr, 0,
                      NI_NUMERICHOST) != 0) {
      continue;
    }
    // The name and address are copied into strings here, so the list can be freed afterwards. An
    // interface with two IPv4 addresses appears twice.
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

bool hasRouteTo(const std::string& host) {
  try {
    UDPSocket probe(host, 9);  // the discard port; a connect sends nothing
    return true;
  } catch (const SocketError& error) {
    const bool unreachable = error.code() == ENETUNREACH || error.code() == EHOSTUNREACH;
    return !(error.kind() == SocketError::Case::connect && unreachable);
  }
}

}  // namespace vellastra
