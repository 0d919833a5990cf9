// The log flood: what any web page can make a browser send the bridge, as
// fast as the bridge answers, against a real `vellastra` that writes its log
// file. Eight connections at a time send, in turn,
//
//   - GET /sessions/ and 16,000 × "A" without an Origin (what an <img> tag
//     sends),
//   - GET /sessions without an Origin,
//   - GET /sessions/ and 16,000 × "A" from a foreign Origin,
//   - GET /status addressed to a foreign Host, from a foreign Origin,
//
// for the given time, and the log file's size is read every 20 ms. The log
// file starts a few lines short of its limit, so that the flood's lines take
// it past the limit while the agent runs. The agent's standard error (the
// journal in headless mode) gets the same lines, and its growth is measured
// too.
//
// It fails when the log file grows more than 1 MiB above its limit, when
// standard error grows by more than 1 MiB, or when "/status" goes unanswered
// afterwards.
//
// Usage: log-flood [--seconds N] [--headless] [--agent PATH]
//   --seconds   how long the flood lasts (default 30)
//   --headless  run `vellastra --headless`, which has no log file; only its
//               standard error is measured then (default: application mode on
//               Qt's offscreen platform)
//   --agent     the vellastra executable (default: ../app/vellastra beside
//               this program's folder, or $VELLASTRA_AGENT)

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/agent_process.h"
#include "bench/bench_support.h"
#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/link/loopback_ports_testing.h"
#include "e2e/child_process_testing.h"
#include "e2e/e2e_testing.h"
#include "sim/quiet_simulator_testing.h"
#include "sim/session_generator.h"

namespace {

namespace fs = std::filesystem;
using vellastra::Clock;
using vellastra::humanBytes;
using vellastra::secondsSince;
using vellastra::testing::ChildProcess;

// The application's own limit (AppDelegate::logKeepBytes), and the growth
// above it, or of standard error, that fails the run.
constexpr std::int64_t logLimit = 2 * 1024 * 1024;
constexpr std::int64_t allowedGrowth = 1024 * 1024;
constexpr int connections = 8;

struct Options {
  double seconds = 30;
  bool headless = false;
  std::string agent;
};

// ---- the flood ---------------------------------------------------------------

struct Kind {
  std::string what;
  std::string request;
  std::atomic<long> sent{0};
  std::atomic<long> refused{0};  // answered 403
};

std::vector<std::unique_ptr<Kind>> floodKinds(std::uint16_t port) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  const std::string foreignOrigin = "Origin: https://evil.example\r\n";
  const std::string longPath = "/sessions/" + std::string(16000, 'A');
  std::vector<std::unique_ptr<Kind>> kinds;
  const auto add = [&](std::string what, std::string request) {
    kinds.push_back(std::make_unique<Kind>());
    kinds.back()->what = std::move(what);
    kinds.back()->request = std::move(request);
  };
  add("GET /sessions/ + 16,000 A, no Origin", "GET " + longPath + " HTTP/1.1\r\n" + host + "\r\n");
  add("GET /sessions, no Origin", "GET /sessions HTTP/1.1\r\n" + host + "\r\n");
  add("GET /sessions/ + 16,000 A, foreign Origin",
      "GET " + longPath + " HTTP/1.1\r\n" + host + foreignOrigin + "\r\n");
  add("GET /status, foreign Host", "GET /status HTTP/1.1\r\nHost: evil.example:" +
                                       std::to_string(port) + "\r\n" + foreignOrigin + "\r\n");
  return kinds;
}

bool sendAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// One connection after another until the deadline, each kind in turn.
void flood(std::uint16_t port, std::vector<std::unique_ptr<Kind>>& kinds, std::size_t first,
           Clock::time_point deadline) {
  for (std::size_t turn = first; Clock::now() < deadline; ++turn) {
    Kind& kind = *kinds[turn % kinds.size()];
    const int fd = vellastra::bench::connectTo(port);
    if (fd < 0) continue;
    ++kind.sent;
    if (sendAll(fd, kind.request) &&
        vellastra::bench::replyTo(fd, 5).starts_with("HTTP/1.1 403 ")) {
      ++kind.refused;
    }
    ::close(fd);
  }
}

// ---- what the agent wrote ------------------------------------------------------

std::int64_t sizeOf(const fs::path& file) {
  struct stat status {};
  return ::stat(file.c_str(), &status) == 0 ? static_cast<std::int64_t>(status.st_size) : -1;
}

// Reads the log file's size every 20 ms while it lives.
class SizeWatch {
 public:
  explicit SizeWatch(fs::path file)
      : file_(std::move(file)), thread_([this] {
          while (!done_) {
            const std::int64_t size = sizeOf(file_);
            if (size < last_ && size >= 0) ++movesAside_;
            if (size >= 0) last_ = size;
            largest_ = std::max(largest_.load(), size);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {}
  ~SizeWatch() { stop(); }
  SizeWatch(const SizeWatch&) = delete;
  SizeWatch& operator=(const SizeWatch&) = delete;

  void stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::int64_t largest() const { return largest_; }
  int movesAside() const { return movesAside_; }

 private:
  const fs::path file_;
  std::atomic<bool> done_{false};
  std::atomic<std::int64_t> largest_{-1};
  std::int64_t last_ = -1;
  std::atomic<int> movesAside_{0};
  std::thread thread_;
};

// Lines of an older run that fill the file to `bytes`, less than a line short.
void prefill(const fs::path& file, std::int64_t bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  const std::string line = "2026-01-01T00:00:00+00:00 [app] a line of an earlier run\n";
  for (std::int64_t written = 0; written + static_cast<std::int64_t>(line.size()) <= bytes;
       written += static_cast<std::int64_t>(line.size())) {
    out << line;
  }
}

// The lines from `offset` on, each cut to 160 bytes, at most `count` of them.
std::vector<std::string> linesFrom(const fs::path& file, std::int64_t offset, std::size_t count) {
  std::ifstream in(file, std::ios::binary);
  in.seekg(offset);
  std::vector<std::string> lines;
  for (std::string line; lines.size() < count && std::getline(in, line);) {
    lines.push_back(line.size() > 160 ? line.substr(0, 160) + " [...]" : line);
  }
  return lines;
}

bool statusAnswers(std::uint16_t port) {
  const int fd = vellastra::bench::connectTo(port);
  if (fd < 0) return false;
  const bool answered =
      sendAll(fd, "GET /status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n") &&
      vellastra::bench::replyTo(fd, 10).starts_with("HTTP/1.1 200 ");
  ::close(fd);
  return answered;
}

bool parseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--headless") {
      options.headless = true;
    } else if (word == "--seconds" && i + 1 < argc) {
      options.seconds = std::atof(argv[++i]);
      if (!(options.seconds > 0)) return false;
    } else if (word == "--agent" && i + 1 < argc) {
      options.agent = argv[++i];
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Options options;
  options.agent = vellastra::bench::defaultAgent(argv[0]);
  if (!parseOptions(argc, argv, options)) {
    std::fprintf(stderr, "usage: log-flood [--seconds N] [--headless] [--agent PATH]\n");
    return 2;
  }
  if (!fs::exists(options.agent)) {
    std::fprintf(stderr, "log-flood: no agent at %s (build the vellastra target)\n",
                 options.agent.c_str());
    return 1;
  }

  const vellastra::testing::ScratchFolder home("log-flood");
  const fs::path runtime = home.path() / "runtime";
  fs::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
  const fs::path logFile = home.path() / "state" / "vellastra" / "Vellastra.log";
  const fs::path errors = home.path() / "stderr.txt";
  if (!options.headless) prefill(logFile, logLimit - 256);

  const auto logger = vellastra::sim::startQuietSimulator(vellastra::sim::generateSessions(2, 7));
  const std::uint16_t port = vellastra::freeLoopbackPort();
  std::vector<std::string> arguments = {options.agent, "--port", std::to_string(port)};
  if (options.headless) arguments.insert(arguments.begin() + 1, "--headless");
  ChildProcess agent(arguments,
                     {{"HOME", home.path().string()},
                      {"XDG_RUNTIME_DIR", runtime.string()},
                      {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                      {"XDG_STATE_HOME", (home.path() / "state").string()},
                      {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
                      {"QT_QPA_PLATFORM", "offscreen"},
                      {"DISPLAY", ""},
                      {"WAYLAND_DISPLAY", ""},
                      {"KARTSYNC_DEVICE", "127.0.0.1:" + std::to_string(logger->tcpPort())},
                      {"KARTSYNC_KEEPALIVE_PORT", std::to_string(logger->udpPort())}},
                     std::nullopt, errors.string());
  const vellastra::bench::OutputReader reader(agent);
  const auto started = Clock::now();
  while (!statusAnswers(port)) {
    if (!agent.running() || secondsSince(started) > 30) {
      std::fprintf(stderr, "log-flood: the agent did not start\n%s",
                   vellastra::bench::readText(errors).c_str());
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));  // its start-up lines written

  const std::int64_t logBefore = sizeOf(logFile);
  const std::int64_t errorsBefore = sizeOf(errors);
  std::vector<std::unique_ptr<Kind>> kinds = floodKinds(port);
  SizeWatch watch(logFile);
  const auto floodStarted = Clock::now();
  const Clock::time_point deadline =
      floodStarted +
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.seconds));
  std::vector<std::thread> senders;
  for (std::size_t i = 0; i < connections; ++i) {
    senders.emplace_back([&, i] { flood(port, kinds, i, deadline); });
  }
  for (auto& sender : senders) sender.join();
  const double floodSeconds = secondsSince(floodStarted);
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the last lines written
  watch.stop();
  const bool answersAfterwards = statusAnswers(port);
  const std::int64_t logAfter = sizeOf(logFile);
  const std::int64_t errorsGrowth = sizeOf(errors) - errorsBefore;

  std::printf(
      "log flood against vellastra%s (pid %d, bridge on 127.0.0.1:%u): %d connections, "
      "%.0f s\n\n",
      options.headless ? " --headless" : " in application mode", agent.pid(), port, connections,
      floodSeconds);
  std::printf("| %-42s | %9s | %9s | %10s |\n", "request", "sent", "403", "per second");
  std::printf("|%s|%s|%s|%s|\n", std::string(44, '-').c_str(), std::string(11, '-').c_str(),
              std::string(11, '-').c_str(), std::string(12, '-').c_str());
  for (const auto& kind : kinds) {
    std::printf("| %-42s | %9ld | %9ld | %10.0f |\n", kind->what.c_str(), kind->sent.load(),
                kind->refused.load(), static_cast<double>(kind->sent) / floodSeconds);
  }

  bool ok = answersAfterwards && errorsGrowth <= allowedGrowth;
  std::printf(
      "\nstandard error (the journal in headless mode): %s more, %s a second\n",
      humanBytes(errorsGrowth).c_str(),
      humanBytes(static_cast<std::int64_t>(static_cast<double>(errorsGrowth) / floodSeconds))
          .c_str());
  if (!options.headless) {
    const std::int64_t largest = std::max(watch.largest(), logAfter);
    const std::int64_t previous = sizeOf(vellastra::Log::previousLogFile(logFile));
    ok = ok && largest >= 0 && largest <= logLimit + allowedGrowth;
    std::printf(
        "log file (limit %s): %s before the flood, at most %s during it, %s after; moved aside "
        "%d time%s (Vellastra.log.1: %s)\n",
        humanBytes(logLimit).c_str(), humanBytes(logBefore).c_str(), humanBytes(largest).c_str(),
        humanBytes(logAfter).c_str(), watch.movesAside(), vellastra::plural(watch.movesAside()),
        previous < 0 ? "none" : humanBytes(previous).c_str());
  }
  std::printf("/status afterwards: %s\n", answersAfterwards ? "answered" : "NO ANSWER");
  std::printf("\nwhat standard error got during the flood (its first lines):\n");
  for (const std::string& line : linesFrom(errors, errorsBefore, 12)) {
    std::printf("  %s\n", line.c_str());
  }
  std::printf("\n%s\n", ok ? "the log stayed within its bound"
                           : "FAILED: the log grew beyond its bound, or the agent stopped "
                             "answering");
  return ok ? 0 : 1;
}
