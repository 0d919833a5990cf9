#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/base/unique_fd.h"

namespace vellastra::sim {

struct Accepted {
  UniqueFd fd;
  std::string peer;  // "127.0.0.1:53422"
};

// A non-blocking listening TCP socket that can be closed and opened again on
// the same port: the logger refuses new connections while it serves one.
class Listener {
 public:
  // Binds (with SO_REUSEADDR, so that connections of the last session that
  // linger in TIME_WAIT do not block the port) and listens. Port 0 picks a
  // free port. Throws std::system_error or std::invalid_argument.
  void open(const std::string& address, std::uint16_t port);
  bool isOpen() const;
  int fd() const;
  std::uint16_t port() const;  // the bound port, also while closed
  // The next waiting connection, if any.
  std::optional<Accepted> accept();
  void close();

 private:
  UniqueFd fd_;
  std::uint16_t port_ = 0;
};

}  // namespace vellastra::sim
