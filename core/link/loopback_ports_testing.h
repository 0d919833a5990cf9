#pragma once

// For tests and benchmarks: ports on 127.0.0.1 held for as long as the object
// lives, and free ports to hand out. A bound TCP port that does not listen
// refuses connections; a bound UDP port that nobody reads never answers.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace vellastra {

// A loopback socket of `type` (SOCK_STREAM or SOCK_DGRAM), not listening
// until asked.
class LoopbackPort {
 public:
  // On an ephemeral port that the system picks.
  explicit LoopbackPort(int type = SOCK_STREAM) : LoopbackPort(type, 0) {}
  // On `port`, or on none (bound() is false) when another socket has it. A
  // TCP socket may share its port with connections that ended there and wait
  // out TIME_WAIT, so that it can hold the port of a server just stopped.
  LoopbackPort(int type, std::uint16_t port) : fd_(::socket(AF_INET, type | SOCK_CLOEXEC, 0)) {
    if (fd_ < 0) return;
    const int on = 1;
    if (port != 0 && type == SOCK_STREAM) {
      ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~LoopbackPort() { close(); }
  LoopbackPort(const LoopbackPort&) = delete;
  LoopbackPort& operator=(const LoopbackPort&) = delete;

  // Whether the socket got its port.
  bool bound() const { return port_ != 0; }
  // TCP only: starts accepting connections; false when that fails.
  bool listen(int backlog) { return ::listen(fd_, backlog) == 0; }

  int fd() const { return fd_; }                // -1 once closed
  std::uint16_t port() const { return port_; }  // still the same once closed

  // Lets the port go, for tests that need it free again.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

// Binds a loopback socket of `type` to `port` for as long as it lives, and
// only when no other socket has the port, however that one was bound.
struct UniqueSocketForPort {
  UniqueSocketForPort(std::uint16_t port, int type)
      : fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~UniqueSocketForPort() {
    if (fd >= 0) ::close(fd);
  }
  UniqueSocketForPort(const UniqueSocketForPort&) = delete;
  UniqueSocketForPort& operator=(const UniqueSocketForPort&) = delete;
  int fd;
  bool bound = false;
};

// A loopback port of `type` (TCP unless SOCK_DGRAM is asked for) that was free
// a moment ago; nothing holds it now, so whoever is given it binds it a moment
// later. It lies below the system's ephemeral range (32768 up on Linux), where
// every socket that binds port 0 gets its port: a simulator or an agent
// started meanwhile by another test cannot take it in between. So every port
// that a test lets go and binds again, or hands to another process, comes
// from here.
inline std::uint16_t freeLoopbackPort(int type = SOCK_STREAM) {
  constexpr std::uint16_t first = 20000, count = 12000;
  static std::atomic<std::uint32_t> next{static_cast<std::uint32_t>(::getpid()) * 7919u};
  for (int tries = 0; tries < 1000; ++tries) {
    const auto port = static_cast<std::uint16_t>(first + next.fetch_add(1) % count);
    const UniqueSocketForPort probe(port, type);
    if (probe.bound) return port;
  }
  return LoopbackPort(type).port();
}

}  // namespace vellastra
