#pragma once

// Shared by the end-to-end tests: a minimal HTTP client and a scratch folder.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/bytes.h"

namespace vellastra::testing {

// How long a test waits for a process to say something. Generous: sanitizer
// builds on a loaded machine are many times slower.
inline constexpr std::chrono::milliseconds soon(20000);

// One request sent to a bridge and every byte that came back.
struct RecordedExchange {
  std::string request;
  std::string reply;
};

// Every exchange of this test process that got an answer; checked against
// the bridge's description when the process ends (reply_contract_test.cpp).
inline std::vector<RecordedExchange>& recordedExchanges() {
  static std::vector<RecordedExchange> recorded;
  return recorded;
}

inline std::mutex& recordedExchangesLock() {
  static std::mutex lock;
  return lock;
}

// Sends `request` to 127.0.0.1:port and returns everything the server sends
// back until it closes the connection (empty when it could not connect).
inline std::string exchange(std::uint16_t port, const std::string& request, int timeoutSeconds) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  timeval limit{timeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    char chunk[65536];
    ssize_t got;
    while ((got = ::recv(fd, chunk, sizeof chunk, 0)) > 0) reply.append(chunk, got);
  }
  ::close(fd);
  if (!reply.empty()) {
    std::lock_guard hold(recordedExchangesLock());
    recordedExchanges().push_back({request, reply});
  }
  return reply;
}

// A GET as the website's page sends it, from an allowed development origin.
inline std::string pageGet(std::uint16_t port, const std::string& path, int timeoutSeconds = 60) {
  return exchange(port,
                  "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                      "\r\nOrigin: http://localhost:5173\r\nConnection: close\r\n\r\n",
                  timeoutSeconds);
}

inline std::string body(const std::string& reply) {
  auto end = reply.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

inline Bytes readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A field of /proc/PID/status ("NoNewPrivs", "Seccomp"), without its blanks;
// empty when the process or the field is not there.
inline std::string processStatus(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(field + ":")) {
      const auto value = line.find_first_not_of(" \t", field.size() + 1);
      return value == std::string::npos ? "" : line.substr(value);
    }
  }
  return "";
}

// An empty folder under the temporary directory, removed at the end.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& name)
      : path_(std::filesystem::temp_directory_path() /
              ("vellastra-" + name + "-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace vellastra::testing
