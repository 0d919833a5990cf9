#pragma once

// What the benchmarks share: sessions of made-up bytes, a bare logger client
// as the ceiling to measure against, CPU placement and readings from /proc.
// Running the agent itself is bench/agent_process.h.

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

#include "core/base/bytes.h"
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

// The bare client's download: HELLO, the file request, then data requests
// by offset, one at a time, the same bytes on the wire as the agent's.
inline Bytes bareDownload(std::uint16_t loggerPort, const std::string& remoteName) {
  PlainConnection logger(loggerPort);
  logger.send(helloMessage());
  logger.framePayload();
  logger.send(fileRequest(remoteName));
  const std::size_t size = readLittleEndian32(logger.framePayload(), headerReplySizeAt);
  Bytes data(size);
  std::size_t held = 0;
  while (held < size) {
    logger.send(dataRequest(static_cast<std::uint32_t>(held)));
    const ByteView payload = logger.framePayload();
    const std::size_t take = std::min(payload.size() - dataReplyDataAt, size - held);
    std::memcpy(data.data() + held, payload.data() + dataReplyDataAt, take);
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

}  // namespace vellastra::bench
