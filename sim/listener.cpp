/*
 * Opens a listening TCP socket and hands out waiting connections one at a time, each owned by the
 * caller. close drops only the descriptor and keeps port_, so passing port() back to open listens
 * on the same port again.
 */
#include "sim/listener.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <system_error>

#include "core/link/socket.h"
#include "sim/socket_helpers.h"

namespace vellastra::sim {

void Listener::open(const std::string& address, std::uint16_t port) {
  const sockaddr_in where = ipv4Address(address, port);
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
  if (!fd) throwSystemError("socket");
  setNonBlocking(fd.get());
  setCloseOnExec(fd.get());
  const int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const std::string name = "TCP " + address + ":" + std::to_string(port);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0) {
    throwSystemError("could not bind " + name);
  }
  if (::listen(fd.get(), 4) != 0) {
    throwSystemError("could not listen on " + name);
  }
  // Port 0 has become a real number by now. The members change only after the steps above have
  // succeeded, so a throw leaves the listener as it was.
  port_ = boundPort(fd.get());
  fd_ = std::move(fd);
}

bool Listener::isOpen() const { return static_cast<bool>(fd_); }
int Listener::fd() const { return fd_.get(); }
std::uint16_t Listener::port() const { return port_; }

std::optional<Accepted> Listener::accept() {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  const int fd = ::accept(fd_.get(), reinterpret_cast<sockaddr*>(&peer), &length);
  // An empty queue and a failed accept look the same to the caller.
  if (fd < 0) return std::nullopt;
  setNonBlocking(fd);
  setCloseOnExec(fd);
  return Accepted{UniqueFd(fd), addressText(peer)};
}

void Listener::close() { fd_.reset(); }

}  // namespace vellastra::sim
