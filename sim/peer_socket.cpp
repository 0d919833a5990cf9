/*
 * Reads from and writes to one connected TCP peer and reduces the socket's error codes to a few
 * outcomes: bytes, nothing yet, or gone. receive and hasClosed rely on the descriptor being
 * non-blocking, while sendAll does its own waiting in poll.
 */
#include "sim/peer_socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <utility>

#include "sim/socket_helpers.h"

namespace vellastra::sim {

PeerSocket::PeerSocket(UniqueFd fd, std::string name) : fd_(std::move(fd)), name_(std::move(name)) {
  const int on = 1;
  // Replies are small and each one is awaited: do not hold them back.
  ::setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

int PeerSocket::fd() const { return fd_.get(); }
const std::string& PeerSocket::name() const { return name_; }

std::optional<std::size_t> PeerSocket::receive(std::span<std::uint8_t> buffer) {
  for (;;) {
    const ssize_t got = ::recv(fd_.get(), buffer.data(), buffer.size(), 0);
    // An orderly close reads as 0, and other errors are turned into 0 below, so the caller has one
    // case for a finished connection. The buffer must not be empty, or recv would return 0 for
    // that too.
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
    return 0;
  }
}

bool PeerSocket::sendAll(ByteView bytes, const WakePipe& wake) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t done = ::send(fd_.get(), bytes.data() + sent, bytes.size() - sent, sendFlags);
    if (done > 0) {
      sent += static_cast<std::size_t>(done);
      continue;
    }
    if (done < 0 && errno == EINTR) continue;
    if (done < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    // The send buffer is full. The wait has no time limit, so wake is watched as well; otherwise a
    // peer that stops reading would hold the caller for good. A false result can follow bytes that
    // have already gone out.
    pollfd fds[] = {{fd_.get(), POLLOUT, 0}, {wake.fd(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return false;
    if (fds[1].revents != 0) return false;
    if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return false;
  }
  return true;
}

bool PeerSocket::hasClosed() const {
#ifdef POLLRDHUP
  // Sees the peer's close even behind a request that has not been read.
  pollfd ready{fd_.get(), POLLRDHUP, 0};
  return ::poll(&ready, 1, 0) > 0 && (ready.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
#else
  std::uint8_t byte;
  // Peeking leaves the byte for receive. An unread byte hides a close behind it, so the answer
  // stays false until that byte has been read.
  const ssize_t got = ::recv(fd_.get(), &byte, 1, MSG_PEEK);
  if (got == 0) return true;
  return got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
#endif
}

void resetConnection(UniqueFd fd) {
  // Lingering for zero seconds makes the close discard unsent data and send a reset, so the option
  // must be set before the descriptor is closed.
  const linger abort{1, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  fd.reset();
}

}  // namespace vellastra::sim
