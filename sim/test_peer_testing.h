/*
 * Builds request frames by hand, sends them over a blocking loopback socket and takes the replies
 * apart, with a deadline on each read. A test connects a TestPeer, passes it the bytes of a
 * request function and gets the payload back from exchange(), or calls send() and then read() or
 * readFrame() when it expects silence, a cut frame or more than one reply. After a read, ended()
 * and lastError() tell a timeout from a close or a reset. Keepalives go through a free function
 * with a UDP socket of its own.
 */
#pragma once

// Test support: a bare loopback client that speaks the logger's frames byte by
// byte, written apart from the agent's client so that the simulator's tests
// check the simulator alone.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/bytes.h"

namespace vellastra::sim::testing {

// A reply taken apart but not verified: the checksum is kept as received, so that tests can
// compare it with sumOf() and see a wrong one.
struct RawFrame {
  std::string tag;
  Bytes payload;
  std::uint16_t checksum = 0;  // as sent in the trailer
};

// Little-endian, without a bounds check: at + 4 must not exceed the size. The casts come before
// the shifts because a byte of 0x80 or more shifted by 24 would not fit in an int.
inline std::uint32_t u32At(const Bytes& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// The tag must have four characters for the 12-byte header: "<h", tag, little-endian length, a
// zero and ">". After the payload come 8 bytes: "<", tag, 16-bit sum and ">". A sum of 300 goes
// out as 0x2C 0x01.
inline Bytes requestFrame(std::string_view tag, const Bytes& payload) {
  Bytes frame = {'<', 'h'};
  frame.insert(frame.end(), tag.begin(), tag.end());
  for (int i = 0; i < 4; ++i) frame.push_back(static_cast<std::uint8_t>(payload.size() >> (8 * i)));
  frame.push_back(0);
  frame.push_back('>');
  frame.insert(frame.end(), payload.begin(), payload.end());
  frame.push_back('<');
  frame.insert(frame.end(), tag.begin(), tag.end());
  unsigned sum = 0;
  for (std::uint8_t b : payload) sum += b;
  frame.push_back(static_cast<std::uint8_t>(sum));
  frame.push_back(static_cast<std::uint8_t>(sum >> 8));
  frame.push_back('>');
  return frame;
}

// The agent's greeting, as it goes on the wire.
inline Bytes helloRequest() {
  // Written out and not built by requestFrame(), so it also pins the layout: length 8, and a sum
  // of 6 + 8 = 0x0E.
  return {0x3C, 0x68, 0x53, 0x54, 0x43, 0x50, 0x08, 0x00, 0x00, 0x00, 0x00, 0x3E, 0x00, 0x00,
          0x00, 0x00, 0x06, 0x08, 0x00, 0x00, 0x3C, 0x53, 0x54, 0x43, 0x50, 0x0E, 0x00, 0x3E};
}

// A file request: the session list without a name, else the named file.
inline Bytes fileRequest(const std::optional<std::string>& name) {
  Bytes payload(64, 0);
  payload[8] = name ? 2 : 36;
  payload[10] = name ? 4 : 2;
  payload[24] = 1;
  if (name) {
    // At most 31 characters are copied, so the last of the 64 bytes stays zero and ends the name;
    // longer names are cut.
    for (std::size_t i = 0; i < name->size() && i < 31; ++i) payload[32 + i] = (*name)[i];
  }
  return requestFrame("STNC", payload);
}

inline Bytes dataRequest(std::uint32_t offset) {
  return requestFrame(
      "STCP", {static_cast<std::uint8_t>(offset), static_cast<std::uint8_t>(offset >> 8),
               static_cast<std::uint8_t>(offset >> 16), static_cast<std::uint8_t>(offset >> 24)});
}

inline sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

class TestPeer {
 public:
  // 0 when connected, else the errno of the failed connect.
  int connect(std::uint16_t port) {
    // Drops an earlier connection first, so one peer can be used for repeated attempts.
    close();
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = loopback(port);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return 0;
    // Saved before close(), which may change errno.
    const int error = errno;
    close();
    return error;
  }
  TestPeer() = default;
  explicit TestPeer(std::uint16_t port) {
    if (const int error = connect(port))
      throw std::runtime_error("connect: errno " + std::to_string(error));
  }
  TestPeer(const TestPeer&) = delete;
  TestPeer& operator=(const TestPeer&) = delete;
  ~TestPeer() { close(); }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  void send(const Bytes& bytes) {
    if (::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(bytes.size())) {
      throw std::runtime_error("send failed");
    }
  }

  // Up to `count` bytes, fewer when the connection ends or `seconds` pass.
  Bytes read(std::size_t count, double seconds = 2.0) {
    Bytes bytes;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // Cleared for each read, so ended() speaks of the latest one only.
    ended_ = false;
    while (bytes.size() < count) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) break;
      pollfd fd{fd_, POLLIN, 0};
      // A timeout or an interrupted poll goes back to the deadline check, which alone ends the
      // wait.
      if (::poll(&fd, 1, static_cast<int>(left)) <= 0) continue;
      std::uint8_t buffer[65536];
      // Never takes more than was asked for, so the next read starts at the byte that follows.
      const ssize_t got = ::recv(fd_, buffer, std::min(sizeof buffer, count - bytes.size()), 0);
      if (got <= 0) {
        ended_ = true;
        // 0 stands for an orderly close, an errno such as ECONNRESET for a broken one.
        lastError_ = got < 0 ? errno : 0;
        break;
      }
      bytes.insert(bytes.end(), buffer, buffer + got);
    }
    return bytes;
  }

  // The next frame, or nullopt when it does not arrive whole in time.
  std::optional<RawFrame> readFrame(double seconds = 2.0) {
    // Header and rest each get the full time, so a frame may take up to twice `seconds`.
    const Bytes header = read(12, seconds);
    if (header.size() < 12 || header[0] != '<' || header[1] != 'h' || header[11] != '>')
      return std::nullopt;
    const std::uint32_t length = u32At(header, 6);
    const Bytes rest = read(length + 8, seconds);
    if (rest.size() < length + 8) return std::nullopt;
    RawFrame frame;
    frame.tag.assign(header.begin() + 2, header.begin() + 6);
    frame.payload.assign(rest.begin(), rest.begin() + length);
    // In the trailer the sum follows "<" and the four tag bytes, hence length + 5, low byte first.
    frame.checksum = static_cast<std::uint16_t>(rest[length + 5] | rest[length + 6] << 8);
    return frame;
  }

  Bytes exchange(const Bytes& request, double seconds = 2.0) {
    send(request);
    std::optional<RawFrame> frame = readFrame(seconds);
    if (!frame) throw std::runtime_error("no reply frame");
    return frame->payload;
  }

  // Whether the last read ended because the connection did, and its errno.
  bool ended() const { return ended_; }
  int lastError() const { return lastError_; }

 private:
  int fd_ = -1;
  bool ended_ = false;
  int lastError_ = 0;
};

// Wraps at 16 bits, as the sum in the trailer does.
inline std::uint16_t sumOf(const Bytes& payload) {
  unsigned sum = 0;
  for (std::uint8_t b : payload) sum += b;
  return static_cast<std::uint16_t>(sum);
}

// One keepalive datagram to the simulator; its answer, if one comes in time.
inline std::optional<Bytes> keepalive(std::uint16_t port, double seconds,
                                      std::string_view datagram = "aim-ka") {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  const sockaddr_in address = loopback(port);
  ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&address),
           sizeof address);
  pollfd ready{fd, POLLIN, 0};
  std::optional<Bytes> answer;
  if (::poll(&ready, 1, static_cast<int>(seconds * 1000)) > 0) {
    Bytes bytes(2048);
    const ssize_t got = ::recv(fd, bytes.data(), bytes.size(), 0);
    // An empty datagram counts as an answer; a failed receive does not.
    if (got >= 0) {
      bytes.resize(static_cast<std::size_t>(got));
      answer = bytes;
    }
  }
  ::close(fd);
  return answer;
}

}  // namespace vellastra::sim::testing
