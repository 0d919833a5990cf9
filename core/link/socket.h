#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/clock.h"
#include "core/base/unique_fd.h"
#include "core/link/socket_error.h"

namespace vellastra {

// What a watched receive looks at while it waits for bytes. Implemented by the
// stop flag, the keepalive and the logger connection.
class StopSignal {
 public:
  virtual ~StopSignal() = default;
  virtual bool isSet() const = 0;
  // A descriptor that becomes readable once the signal is set, so that a
  // wait sees a stop at once rather than at the end of its slice; -1 when
  // there is none.
  virtual int wakeFd() const { return -1; }
};

class KeepaliveReplies {
 public:
  virtual ~KeepaliveReplies() = default;
  // Absent until the logger answered the keepalive once.
  virtual std::optional<Clock::time_point> lastReply() const = 0;
};

class ConnectionActivity {
 public:
  virtual ~ConnectionActivity() = default;
  virtual Clock::time_point lastBytes() const = 0;
};

// Without TCP bytes for this long, a silent keepalive means the logger stalled.
inline constexpr double defaultStreamQuiet = 2.0;

// What a watched receive looks at besides its deadline; each may be absent.
// While no data is there, the receive fails with stopped once `stop` is set,
// and with cancelled once `keepalive` has been silent for more than `stall`
// seconds and `connection` has brought no bytes for more than `quiet` seconds.
struct ReceiveWatch {
  const StopSignal* stop = nullptr;
  const KeepaliveReplies* keepalive = nullptr;
  const ConnectionActivity* connection = nullptr;
  double stall = 0;
  double quiet = defaultStreamQuiet;
};

// Only dotted-decimal IPv4 text is accepted (no name lookup); "localhost" is
// 127.0.0.1. Throws SocketError::badAddress quoting the host given.
sockaddr_in socketAddress(const std::string& host, std::uint16_t port);
// The port a bound socket got; `fallback` when it cannot be read.
std::uint16_t boundPort(int fd, std::uint16_t fallback = 0);

// A non-blocking TCP socket on which every wait has a limit. Used by one
// thread at a time.
class TCPSocket {
 public:
  // Throws SocketError: badAddress, connect, timeout, or stopped once `stop`
  // (when given) is set while the connect is under way.
  static TCPSocket connect(const std::string& host, std::uint16_t port, double timeout,
                           const StopSignal* stop = nullptr);

  // Takes over a connected socket, which must be non-blocking.
  explicit TCPSocket(UniqueFd fd);
  explicit TCPSocket(int fd);
  TCPSocket(TCPSocket&& other) noexcept;
  TCPSocket& operator=(TCPSocket&& other) noexcept;

  int fd() const;  // -1 once closed

  // Sends all bytes or throws SocketError: closed, timeout or io.
  void send(ByteView bytes, double timeout);
  // As send; `sent` counts the bytes written so far, also when it throws.
  void send(ByteView bytes, double timeout, std::size_t& sent);
  // Between 1 and max bytes as soon as any arrive; throws closed, timeout or io.
  Bytes receive(std::size_t max, double timeout);
  // As receive, but it also fails as `watch` says (stopped or cancelled).
  Bytes receiveWatched(std::size_t max, double timeout, const ReceiveWatch& watch);
  // As receiveWatched, but into `space` (not empty) rather than a new buffer,
  // so that a reader can keep one buffer for a whole transfer. Returns the
  // count received, between 1 and the size of `space`.
  std::size_t receiveWatched(std::span<std::uint8_t> space, double timeout,
                             const ReceiveWatch& watch);
  void close();

 private:
  // 0 when no data is there yet; throws closed or io.
  std::size_t readAvailable(std::span<std::uint8_t> space);

  UniqueFd fd_;
  // The last call was a send, so the reply is most likely still on its way.
  bool sentLast_ = false;
};

// A connected, non-blocking datagram socket: plain send and recv talk to the
// one peer. Throws SocketError: badAddress, io or connect.
class UDPSocket {
 public:
  UDPSocket(const std::string& host, std::uint16_t port);

  int fd() const;  // -1 once closed
  void close();

 private:
  UniqueFd fd_;
};

// The pieces of a dotted address, empty ones left out: "10.0.0.1" -> 10 0 0 1.
std::vector<std::string> dottedPieces(const std::string& host);

struct LocalInterface {
  std::string name;
  std::string address;
  bool operator==(const LocalInterface&) const = default;
};

// This computer's IPv4 interfaces that are up and not loopback, in system order.
std::vector<LocalInterface> localIPv4Interfaces();
// The interface that looks to be on the host's network: the first whose
// address shares the host's first three dotted pieces, else its first two.
// An interface with the host's own address never counts.
std::optional<LocalInterface> localInterfaceFor(const std::string& host);
std::optional<LocalInterface> localInterfaceFor(const std::string& host,
                                                const std::vector<LocalInterface>& interfaces);

// Whether the system has a route to `host`, asked of it without sending
// anything: a datagram socket is connected to it and closed. Only the
// system's own "unreachable" counts as no route.
bool hasRouteTo(const std::string& host);

}  // namespace vellastra
