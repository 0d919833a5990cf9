#pragma once

// What the benchmarks share: sessions of made-up bytes, a bare logger client
// as the ceiling to measure against, CPU placement and readings from /proc.

#include <netinet/in.h>
#include <netinet/tcp.h>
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

#include "core/link/bytes.h"
#include "core/link/device_connection.h"
#include "core/link/fetch.h"
#include "core/link/frame.h"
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
  explicit PlainConnection(std::uint16_t port) : buffer_(1 << 20) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const sockaddr_in address = socketAddress("127.0.0.1", port);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("connect to port " + std::to_string(port) + " failed");
    }
  }
  ~PlainConnection() { ::close(fd_); }
  PlainConnection(const PlainConnection&) = delete;
  PlainConnection& operator=(const PlainConnection&) = delete;

  void send(ByteView bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send failed");
      done += static_cast<std::size_t>(n);
    }
  }

  // The next logger frame's payload, valid until the next call.
  ByteView framePayload() {
    fill(frameHeaderSize);
    const std::uint8_t* header = buffer_.data() + start_;
    const std::size_t length = header[6] | header[7] << 8 | header[8] << 16 |
                               static_cast<std::size_t>(header[9]) << 24;
    fill(frameHeaderSize + length + frameTrailerSize);
    const ByteView payload(buffer_.data() + start_ + frameHeaderSize, length);
    start_ += frameHeaderSize + length + frameTrailerSize;
    return payload;
  }

  // Whatever arrives next, empty once the peer has closed.
  ByteView anything() {
    const ssize_t n = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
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
      const ssize_t n = ::recv(fd_, buffer_.data() + end_, buffer_.size() - end_, 0);
      if (n <= 0) throw std::runtime_error("the logger closed the connection");
      end_ += static_cast<std::size_t>(n);
    }
  }

  int fd_;
  Bytes buffer_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

// The bare client's download: HELLO, the file request, then data requests
// by offset, one at a time, the same bytes on the wire as the agent's.
inline Bytes bareDownload(std::uint16_t loggerPort, const std::string& remoteName) {
  const auto readUInt32 = [](const std::uint8_t* at) {
    return at[0] | at[1] << 8 | at[2] << 16 | static_cast<std::uint32_t>(at[3]) << 24;
  };
  PlainConnection logger(loggerPort);
  logger.send(helloMessage());
  logger.framePayload();
  logger.send(fileRequest(remoteName));
  const std::size_t size = readUInt32(logger.framePayload().data() + 16);
  Bytes data(size);
  std::size_t held = 0;
  while (held < size) {
    logger.send(dataRequest(static_cast<std::uint32_t>(held)));
    const ByteView payload = logger.framePayload();
    const std::size_t take = std::min(payload.size() - 4, size - held);
    std::memcpy(data.data() + held, payload.data() + 4, take);
    held += take;
  }
  return data;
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

// The vellastra executable: $VELLASTRA_AGENT, else ../app/vellastra beside
// the folder of this program.
inline std::string defaultAgent(const char* self) {
  if (const char* agent = std::getenv("VELLASTRA_AGENT")) return agent;
  std::error_code error;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) exe = std::filesystem::absolute(self);
  return (exe.parent_path().parent_path() / "app" / "vellastra").string();
}

}  // namespace vellastra::bench
