/*
 * Converts between host text with a port and IPv4 socket addresses, turning a SocketError from the
 * lookup into std::invalid_argument.
 */
#include "sim/socket_helpers.h"

#include <arpa/inet.h>

#include <stdexcept>

#include "core/link/socket.h"

namespace vellastra::sim {

sockaddr_in ipv4Address(const std::string& host, std::uint16_t port) {
  try {
    return socketAddress(host, port);
  } catch (const SocketError& error) {
    throw std::invalid_argument(error.description());
  }
}

std::string addressText(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  // sin_port is in network byte order, so ntohs must come before printing.
  return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

}  // namespace vellastra::sim
