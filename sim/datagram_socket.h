#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>

#include "core/base/bytes.h"
#include "core/base/unique_fd.h"

namespace vellastra::sim {

struct Datagram {
  Bytes bytes;
  sockaddr_in from{};
};

// The keepalive's bound, non-blocking UDP socket. Answers go only to the
// sender of the datagram being answered.
class DatagramSocket {
 public:
  // Port 0 picks a free port. Throws std::system_error or std::invalid_argument.
  void open(const std::string& address, std::uint16_t port);
  int fd() const;
  std::uint16_t port() const;
  // The next waiting datagram (up to 2048 bytes), if any.
  std::optional<Datagram> receive();
  bool sendTo(const sockaddr_in& to, ByteView bytes);
  void close();

 private:
  UniqueFd fd_;
  std::uint16_t port_ = 0;
};

}  // namespace vellastra::sim
