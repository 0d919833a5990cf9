#pragma once

// What the benchmarks share: sessions of made-up bytes, a bare logger client
// as the ceiling to measure against, CPU placement, readings from /proc and
// plain connections to the bridge.
// Running the agent itself is bench/agent_process.h.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/clock.h"
#include "core/base/unique_fd.h"
#include "core/link/device_connection.h"
#include "core/link/fetch.h"
#include "core/link/frame.h"
#include "core/link/message_layout.h"
#include "core/link/socket.h"

namespace vellastra::bench {

// `size` bytes of a linear congruential sequence started at `seed`.
inline Bytes patternBytes(std::size_t size, std::uint32_t seed) {
  Bytes bytes(size);
  std::uint32_t x = seed;
  for (auto& b : bytes) {
    x = x * 1103515245 + 12345;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return bytes;
}

// A blocking loopback TCP connection with a flat receive buffer and no
// checks: the least work a client can do.
class PlainConnection {
 public:
  explicit PlainConnection(std::uint16_t port)
      : fd_(::socket(AF_INET, SOCK_STREAM, 0)), buffer_(1 << 20) {
    const int one = 1;
    ::setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const sockaddr_in address = socketAddress("127.0.0.1", port);
    if (::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("connect to port " + std::to_string(port) + " failed");
    }
  }

  void send(ByteView bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(fd_.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send failed");
      done += static_cast<std::size_t>(n);
    }
  }

  // The next logger frame's payload, valid until the next call.
  ByteView framePayload() {
    fill(frameHeaderSize);
    const std::size_t length = readLittleEndian32(ByteView(buffer_).subspan(start_), 6);
    fill(frameHeaderSize + length + frameTrailerSize);
    const ByteView payload(buffer_.data() + start_ + frameHeaderSize, length);
    start_ += frameHeaderSize + length + frameTrailerSize;
    return payload;
  }

  // Whatever arrives next, empty once the peer has closed.
  ByteView anything() {
    const ssize_t n = ::recv(fd_.get(), buffer_.data(), buffer_.size(), 0);
    if (n < 0) throw std::runtime_error("receive failed");
    return ByteView(buffer_.data(), static_cast<std::size_t>(n));
  }

 private:
  void fill(std::size_t count) {
    while (end_ - start_ < count) {
      if (start_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
      }
      const ssize_t n = ::recv(fd_.get(), buffer_.data() + end_, buffer_.size() - end_, 0);
      if (n <= 0) throw std::runtime_error("the logger closed the connection");
      end_ += static_cast<std::size_t>(n);
    }
  }

  UniqueFd fd_;
  Bytes buffer_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

// The simplest client there can be, and with it the ceiling of a strict
// request/reply transfer: HELLO, the file request, then data requests by
// offset, one at a time, the same bytes on the wire as the agent's. Blocking
// send and recv on a TCP_NODELAY socket, no poll, no time limits, one static
// buffer that every reply lands in and stays in, no checks of any kind: a
// reply is taken as whole once its frame's length has arrived. What it
// returns is the count of data bytes the replies carried, for the caller to
// compare with the session's size.
inline std::size_t simplestDownload(std::uint16_t loggerPort, const std::string& remoteName) {
  static std::uint8_t buffer[1 << 17];
  const Bytes hello = helloMessage();
  const Bytes file = fileRequest(remoteName);
  Bytes request = dataRequest(0);
  constexpr std::size_t offsetAt = frameHeaderSize;
  constexpr std::size_t checksumAt = frameHeaderSize + dataRequestSize + 5;

  const UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
  const int one = 1;
  ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const sockaddr_in address = socketAddress("127.0.0.1", loggerPort);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("connect to port " + std::to_string(loggerPort) + " failed");
  }
  // One reply's payload length; the reply lies at the buffer's start.
  const auto exchange = [&](const Bytes& message) -> std::size_t {
    ::send(fd.get(), message.data(), message.size(), MSG_NOSIGNAL);
    std::size_t have = 0, whole = frameHeaderSize;
    while (have < whole) {
      const ssize_t n = ::recv(fd.get(), buffer + have, sizeof buffer - have, 0);
      if (n <= 0) throw std::runtime_error("the logger closed the connection");
      have += static_cast<std::size_t>(n);
      if (have >= frameHeaderSize) {
        whole = frameHeaderSize + readLittleEndian32(ByteView(buffer, have), 6) + frameTrailerSize;
      }
    }
    return whole - frameHeaderSize - frameTrailerSize;
  };
  exchange(hello);
  exchange(file);
  const std::size_t size =
      readLittleEndian32(ByteView(buffer, sizeof buffer), frameHeaderSize + headerReplySizeAt);
  std::size_t held = 0;
  while (held < size) {
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < dataRequestSize; ++i) {
      request[offsetAt + i] = static_cast<std::uint8_t>(held >> (8 * i));
      sum = static_cast<std::uint16_t>(sum + request[offsetAt + i]);
    }
    request[checksumAt] = static_cast<std::uint8_t>(sum);
    request[checksumAt + 1] = static_cast<std::uint8_t>(sum >> 8);
    held += exchange(request) - dataReplyDataAt;
  }
  return held;
}

// The CPUs this process may run on.
inline std::vector<int> allowedCpus() {
  std::vector<int> cpus;
  cpu_set_t allowed;
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
  }
  return cpus;
}

// Keeps the calling thread, and the threads it starts from now on, on `cpus`.
inline bool runOn(const std::vector<int>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (const int cpu : cpus) CPU_SET(cpu, &set);
  return ::sched_setaffinity(0, sizeof set, &set) == 0;
}

inline std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// User plus system CPU seconds of the whole process, exited threads included
// (counted in clock ticks).
inline double processCpuSeconds(pid_t pid) {
  const std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  unsigned long long user = 0, system = 0;
  for (int index = 3; fields >> field; ++index) {
    if (index == 14) user = std::stoull(field);
    if (index == 15) {
      system = std::stoull(field);
      break;
    }
  }
  return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A numeric field ("Threads", "VmRSS" in kB) of a /proc status file's text.
inline long statusField(const std::string& status, const std::string& name) {
  const auto at = status.find(name + ":");
  if (at == std::string::npos) return 0;
  return std::strtol(status.c_str() + at + name.size() + 1, nullptr, 10);
}

// The same field of the process's status file.
inline long statusField(pid_t pid, const std::string& name) {
  return statusField(readText("/proc/" + std::to_string(pid) + "/status"), name);
}

inline double residentMiB(pid_t pid, const std::string& field = "VmRSS") {
  return static_cast<double>(statusField(pid, field)) / 1024.0;
}

// A connection to the bridge on 127.0.0.1:port, or -1.
inline int connectTo(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// What the bridge wrote back until it closed, within `seconds`.
inline std::string replyTo(int fd, double seconds) {
  std::string reply;
  const auto start = Clock::now();
  while (secondsSince(start) < seconds) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0) continue;
    char chunk[4096];
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) break;
    reply.append(chunk, static_cast<std::size_t>(got));
  }
  return reply;
}

}  // namespace vellastra::bench
