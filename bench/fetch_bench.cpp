// Downloads one 64 MiB session from the in-process simulator on loopback, once
// through DeviceConnection + fetch and once with a bare client that sends the
// same request bytes and reads each reply with the least possible work. With
// one request outstanding at a time, the bare client is the ceiling.
//
// By default the simulator's threads run on one CPU and the client's on
// another: left to migrate, the wake-ups of a ping-pong on a virtual machine
// vary several-fold from run to run. "--one-cpu" puts everything on one CPU,
// where the figures show what each client costs in CPU time; "--spread" pins
// nothing. "ours" or "bare" runs only that client, for profiling.
//
//   fetch-bench [--one-cpu | --spread] [ours | bare]

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/link/device_connection.h"
#include "core/link/fetch.h"
#include "core/link/keepalive.h"
#include "core/link/socket.h"
#include "core/link/stop_flag.h"
#include "sim/simulator.h"

namespace {

using namespace vellastra;

constexpr std::size_t sessionSize = std::size_t{64} << 20;
constexpr int rounds = 5;
const std::string sessionName = "bench.xrz";
const std::string remoteName = "1:/mem/" + sessionName;

Bytes sessionBytes() {
  Bytes bytes(sessionSize);
  std::uint32_t x = 12345;
  for (auto& b : bytes) {
    x = x * 1103515245 + 12345;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return bytes;
}

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The bare client: a blocking socket, a flat buffer, no checks.
class BareClient {
 public:
  explicit BareClient(std::uint16_t port) : buffer_(1 << 20) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const sockaddr_in address = socketAddress("127.0.0.1", port);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("bare client: connect failed");
    }
  }
  ~BareClient() { ::close(fd_); }

  void send(const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("bare client: send failed");
      done += static_cast<std::size_t>(n);
    }
  }

  // The next frame's payload, valid until the next call.
  std::pair<const std::uint8_t*, std::size_t> payload() {
    fill(12);
    const std::uint8_t* header = buffer_.data() + start_;
    const std::size_t length = header[6] | header[7] << 8 | header[8] << 16 |
                               static_cast<std::size_t>(header[9]) << 24;
    fill(12 + length + 8);
    const std::uint8_t* body = buffer_.data() + start_ + 12;
    start_ += 12 + length + 8;
    return {body, length};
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
      if (n <= 0) throw std::runtime_error("bare client: receive failed");
      end_ += static_cast<std::size_t>(n);
    }
  }

  int fd_;
  Bytes buffer_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

std::uint32_t readUInt32(const std::uint8_t* at) {
  return at[0] | at[1] << 8 | at[2] << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

Bytes bareDownload(std::uint16_t port) {
  BareClient client(port);
  client.send(helloMessage());
  client.payload();
  client.send(fileRequest(remoteName));
  auto header = client.payload();
  const std::size_t size = readUInt32(header.first + 16);
  Bytes data(size);
  std::size_t held = 0;
  while (held < size) {
    client.send(dataRequest(static_cast<std::uint32_t>(held)));
    const auto [body, length] = client.payload();
    const std::size_t take = std::min(length - 4, size - held);
    std::memcpy(data.data() + held, body + 4, take);
    held += take;
  }
  return data;
}

Bytes ourDownload(const LinkConfig& config) {
  auto keepalive =
      std::make_shared<Keepalive>(config.deviceHost, config.keepalivePort, config.keepaliveInterval);
  keepalive->start();
  auto connection =
      std::make_shared<DeviceConnection>(config, keepalive, std::make_shared<StopFlag>());
  connection->open();
  TransferTrace trace;
  Bytes data;
  // As the bridge does, note the progress after every chunk.
  std::int64_t lastHeld = 0;
  Bytes result = fetch(*connection, remoteName, trace, data,
                       [&](std::int64_t held, std::int64_t) { lastHeld = held; });
  if (lastHeld != static_cast<std::int64_t>(result.size())) {
    throw std::runtime_error("progress did not reach the end");
  }
  connection->close();
  keepalive->stop();
  return result;
}

// MiB per second of one download, checked against the session afterwards.
template <class Download>
double rate(const Bytes& expected, Download&& download) {
  const auto start = Clock::now();
  const Bytes got = download();
  const double seconds = secondsSince(start);
  if (got != expected) throw std::runtime_error("the download differs from the session");
  return static_cast<double>(sessionSize) / seconds / (1 << 20);
}

// The CPUs this process may run on.
std::vector<int> allowedCpus() {
  std::vector<int> cpus;
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
  }
  return cpus;
}

// Keeps the calling thread, and the threads it starts from now on, on `cpu`.
bool pinTo(int cpu) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  return sched_setaffinity(0, sizeof one, &one) == 0;
}

enum class Placement { twoCpus, oneCpu, spread };

// Starts the simulator on its own CPU (its threads stay where they were
// started) and moves this thread to another; what was done, for the report.
std::string place(Placement placement, sim::Simulator& simulator) {
  const std::vector<int> cpus = allowedCpus();
  if (placement == Placement::spread || cpus.empty()) {
    simulator.start();
    return "on any CPU";
  }
  if (placement == Placement::oneCpu || cpus.size() < 2) {
    pinTo(cpus[0]);
    simulator.start();
    return "all on CPU " + std::to_string(cpus[0]);
  }
  pinTo(cpus[1]);
  simulator.start();
  pinTo(cpus[0]);
  return "simulator on CPU " + std::to_string(cpus[1]) + ", client on CPU " +
         std::to_string(cpus[0]);
}

}  // namespace

int main(int argc, char** argv) {
  Placement placement = Placement::twoCpus;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--spread") {
      placement = Placement::spread;
    } else if (arg == "--one-cpu") {
      placement = Placement::oneCpu;
    } else {
      only = arg;
    }
  }
  try {
    const Bytes session = sessionBytes();
    sim::SimOptions options;
    options.quiet = true;
    options.chunkSize = 4096;
    sim::SimFile file;
    file.name = sessionName;
    file.bytes = session;
    sim::Simulator simulator(std::vector<sim::SimFile>{file}, options);
    const std::string placed = place(placement, simulator);

    LinkConfig config;
    config.deviceHost = "127.0.0.1";
    config.tcpPort = simulator.tcpPort();
    config.keepalivePort = simulator.udpPort();

    // Alternate the two so that a busy moment of the machine hits both alike.
    double ours = 0, bare = 0;
    for (int round = 0; round < rounds; ++round) {
      if (only != "ours") {
        bare = std::max(bare, rate(session, [&] { return bareDownload(config.tcpPort); }));
      }
      if (only != "bare") ours = std::max(ours, rate(session, [&] { return ourDownload(config); }));
    }
    std::printf("fetch 64 MiB in 4096-byte chunks over loopback, best of %d, %s\n", rounds,
                placed.c_str());
    std::printf("  bare client:              %8.1f MiB/s\n", bare);
    std::printf("  DeviceConnection + fetch: %8.1f MiB/s\n", ours);
    std::printf("  ratio:                    %8.3f (target >= 0.9)\n", ours / bare);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "fetch-bench: %s\n", error.what());
    return 1;
  }
}
