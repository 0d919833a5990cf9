#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/base/bytes.h"
#include "core/base/unique_fd.h"
#include "core/base/wake_pipe.h"

namespace vellastra::sim {

// The accepted, non-blocking TCP connection of the peer being served.
class PeerSocket {
 public:
  PeerSocket(UniqueFd fd, std::string name);

  int fd() const;
  const std::string& name() const;  // "127.0.0.1:53422"

  // Bytes read into `buffer`: 0 once the peer has closed (or the connection
  // failed), nullopt when nothing is there now.
  std::optional<std::size_t> receive(std::span<std::uint8_t> buffer);
  // Writes every byte, waiting for room as long as it takes. False when the
  // peer is gone or `wake` fired first.
  bool sendAll(ByteView bytes, const WakePipe& wake);
  // True when the peer has closed or reset the connection (on Linux also
  // when a request it sent before closing is still unread).
  bool hasClosed() const;

 private:
  UniqueFd fd_;
  std::string name_;
};

// Ends a connection with a reset instead of an orderly close.
void resetConnection(UniqueFd fd);

}  // namespace vellastra::sim
