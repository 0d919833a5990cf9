/*
 * Binds a UDP socket and moves single datagrams through it. open must have succeeded before
 * receive or sendTo can do anything useful, and close ends that until the next open. Failures
 * while setting up are thrown; failures in traffic come back as an empty result or as false.
 */
#include "sim/datagram_socket.h"

#include <sys/socket.h>

#include <cerrno>
#include <system_error>

#include "core/link/socket.h"
#include "sim/socket_helpers.h"

namespace vellastra::sim {

namespace {

constexpr std::size_t largestDatagram = 2048;

}  // namespace

void DatagramSocket::open(const std::string& address, std::uint16_t port) {
  const sockaddr_in where = ipv4Address(address, port);
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM, 0));
  if (!fd) throwSystemError("socket");
  setNonBlocking(fd.get());
  setCloseOnExec(fd.get());
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0) {
    throwSystemError("could not bind UDP " + address + ":" + std::to_string(port));
  }
  // Asked of the socket instead of copied from the argument, because port 0 lets the system
  // choose. fd_ is replaced last, so a throw above leaves an earlier socket in place.
  port_ = boundPort(fd.get());
  fd_ = std::move(fd);
}

int DatagramSocket::fd() const { return fd_.get(); }
std::uint16_t DatagramSocket::port() const { return port_; }

std::optional<Datagram> DatagramSocket::receive() {
  Datagram datagram;
  datagram.bytes.resize(largestDatagram);
  socklen_t length = sizeof datagram.from;
  const ssize_t got = ::recvfrom(fd_.get(), datagram.bytes.data(), datagram.bytes.size(), 0,
                                 reinterpret_cast<sockaddr*>(&datagram.from), &length);
  if (got < 0) return std::nullopt;
  // An empty datagram still gives a value with no bytes, which differs from nullopt.
  datagram.bytes.resize(static_cast<std::size_t>(got));
  return datagram;
}

bool DatagramSocket::sendTo(const sockaddr_in& to, ByteView bytes) {
  const ssize_t sent = ::sendto(fd_.get(), bytes.data(), bytes.size(), sendFlags,
                                reinterpret_cast<const sockaddr*>(&to), sizeof to);
  return sent == static_cast<ssize_t>(bytes.size());
}

void DatagramSocket::close() { fd_.reset(); }

}  // namespace vellastra::sim
