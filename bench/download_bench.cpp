// The whole download path as a user waits for it: the page's request, the
// bridge of `vellastra --headless`, the logger client, the transfer, the
// controller's progress and the reply, against the simplest request/reply
// client there can be (bench_support.h), which pulls the same session in the
// same run: the ceiling.
//
// The simulator runs in this process with its threads pinned to one CPU;
// the bare client (a process of its own, like the agent), the page's side
// and the agent share the other CPUs. On loopback the two clients take
// turns, round by round, from the one simulator, so a busy moment of the
// machine hits both alike. At a rate they run side by side, each from a
// simulator of its own on a CPU of its own, so that both meet the same
// moments of the machine. Each is reported by its best and its median round.
//
// Without a rate the session is pulled over loopback as fast as it goes, and
// the figure that counts is bare time / agent time. With a rate (the
// logger's Wi-Fi does about 1 MB/s) what counts is the ideal time, size /
// rate, over the agent's time. CPU time is user + system of all the agent's
// threads, read from /proc between the request and the agent's next state
// line; the bare client's is its own. Peak memory is the agent's VmHWM after
// all rounds.
//
//   download-bench                 64 MiB over loopback, then 16 MiB at --rate 1M
//   download-bench --rate BYTES [--size BYTES] [--rounds N]
//                                  one of the two (--rate 0: loopback)
//   --agent PATH                   the vellastra executable (default: ../app/vellastra
//                                  beside this program's folder, or $VELLASTRA_AGENT)
//
// Targets: agent >= 0.9 x the bare client on loopback, >= 0.98 x the ideal at
// 1M, CPU per MiB <= 1.1 x the bare client's at the rate.

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/agent_process.h"
#include "bench/bench_support.h"
#include "core/base/clock.h"
#include "core/link/loopback_ports_testing.h"
#include "core/link/message_layout.h"
#include "core/link/socket.h"
#include "e2e/child_process_testing.h"
#include "sim/sim_command_line.h"
#include "sim/simulator.h"

namespace {

namespace fs = std::filesystem;
using namespace vellastra;
using namespace vellastra::bench;
using vellastra::testing::ChildProcess;

constexpr double mib = 1024.0 * 1024.0;
const std::string sessionName = "a_0001.xrz";
const std::string origin = "http://localhost:5173";
constexpr std::uint32_t sessionSeed = 12345;

// This program, to start again as the bare client.
std::string selfPath() { return fs::read_symlink("/proc/self/exe").string(); }

struct Condition {
  double rate = 0;  // bytes per second, 0 = as fast as loopback goes
  std::int64_t size = 0;
  int rounds = 0;
};

double threadCpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// GET /sessions/NAME as the page sends it; true when the reply is 200 with
// exactly the session as its body. Compared as it arrives, not kept.
// `firstByte` is when the reply began.
bool agentDownload(std::uint16_t bridgePort, const Bytes& expected, Clock::time_point& firstByte) {
  PlainConnection bridge(bridgePort);
  const std::string request = "GET /sessions/" + sessionName +
                              " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(bridgePort) +
                              "\r\nOrigin: " + origin + "\r\n\r\n";
  bridge.send(asBytes(request));
  std::string head;
  std::size_t body = 0;
  bool same = true;
  ByteView piece = bridge.anything();
  firstByte = Clock::now();
  for (; !piece.empty(); piece = bridge.anything()) {
    if (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) {
      const std::size_t before = head.size();
      head.append(piece.begin(), piece.end());
      const auto end = head.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      head.resize(end + 4);
      piece = piece.subspan(head.size() - before);
    }
    same = same && body + piece.size() <= expected.size() &&
           std::memcmp(expected.data() + body, piece.data(), piece.size()) == 0;
    body += piece.size();
  }
  return head.starts_with("HTTP/1.1 200 ") && same && body == expected.size();
}

struct Round {
  double seconds = 0;
  double cpuSeconds = 0;
  double replySeconds = 0;  // the agent's: from the reply's first byte to its last
};

struct Figures {
  std::vector<Round> rounds;
  double best() const {
    double best = rounds.front().seconds;
    for (const Round& r : rounds) best = std::min(best, r.seconds);
    return best;
  }
  double median(double Round::*field = &Round::seconds) const {
    std::vector<double> seconds;
    for (const Round& r : rounds) seconds.push_back(r.*field);
    std::sort(seconds.begin(), seconds.end());
    return seconds[seconds.size() / 2];
  }
  // CPU milliseconds per MiB over all rounds together (the agent's CPU is
  // counted in clock ticks, so single rounds are coarse).
  double cpuPerMiB(std::int64_t size) const {
    double cpu = 0;
    for (const Round& r : rounds) cpu += r.cpuSeconds;
    return 1000.0 * cpu / (static_cast<double>(size) / mib * static_cast<double>(rounds.size()));
  }
};

// The agent as a user runs it, told where our simulator is.
class Agent {
 public:
  Agent(const std::string& path, const sim::Simulator& logger)
      : process_({path, "--headless", "--port", std::to_string(freeLoopbackPort())},
                 environmentFor(logger), std::nullopt, "/dev/null") {
    const auto ready = process_.waitForPrefix("ready: ", std::chrono::seconds(30));
    if (!ready) throw std::runtime_error("the agent did not start:\n" + process_.transcript());
    port_ = static_cast<std::uint16_t>(std::atoi(ready->c_str() + ready->rfind(':') + 1));
    if (!process_.waitForPrefix("state: found", std::chrono::seconds(30))) {
      throw std::runtime_error("the agent did not find the simulator:\n" + process_.transcript());
    }
  }

  Round download(const Bytes& expected) {
    while (process_.readLine(std::chrono::milliseconds(0))) {
    }
    const std::size_t linesBefore = process_.lines().size();
    const double cpuBefore = processCpuSeconds(process_.pid());
    const auto start = Clock::now();
    Clock::time_point firstByte;
    const bool ok = agentDownload(port_, expected, firstByte);
    const double seconds = secondsSince(start);
    const double replySeconds = secondsSince(firstByte);
    if (!ok) throw std::runtime_error("the agent's reply was not the session");
    // The use of the logger has ended once the agent shows the logger again.
    if (!process_.waitForPrefix("state: found", std::chrono::seconds(10))) {
      throw std::runtime_error("the agent did not come back to found:\n" + process_.transcript());
    }
    const double cpu = processCpuSeconds(process_.pid()) - cpuBefore;
    lastPercentLines_ = 0;
    for (std::size_t i = linesBefore; i < process_.lines().size(); ++i) {
      if (process_.lines()[i].starts_with("state: downloading ")) ++lastPercentLines_;
    }
    return {seconds, cpu, replySeconds};
  }

  double peakResidentMiB() const { return bench::residentMiB(process_.pid(), "VmHWM"); }
  // The "state: downloading N%" lines the agent printed for the last download.
  int lastPercentLines() const { return lastPercentLines_; }

 private:
  static ChildProcess::Environment environmentFor(const sim::Simulator& logger) {
    ChildProcess::Environment environment;
    environment["KARTSYNC_DEVICE"] = "127.0.0.1:" + std::to_string(logger.tcpPort());
    environment["KARTSYNC_KEEPALIVE_PORT"] = std::to_string(logger.udpPort());
    return environment;
  }

  ChildProcess process_;
  std::uint16_t port_ = 0;
  int lastPercentLines_ = 0;
};

// The simplest client runs in a process of its own, as the agent does, so
// that both are woken across processes by the simulator's replies and pay
// alike for it: at the logger's Wi-Fi rate every chunk is woken from cold,
// and that wake is most of what a chunk costs. The child (this program with
// --bare-client) times itself from the connect to the last reply and prints
// "bare SECONDS CPU-SECONDS BYTES"; it keeps nothing and checks nothing, and
// the parent compares the byte count with the session's size.
int bareClientMain(std::uint16_t loggerPort) {
  const double cpuBefore = threadCpuSeconds();
  const auto start = Clock::now();
  const std::size_t got = simplestDownload(loggerPort, std::string(remoteFolder) + sessionName);
  const double seconds = secondsSince(start);
  const double cpu = threadCpuSeconds() - cpuBefore;
  std::printf("bare %.6f %.6f %zu\n", seconds, cpu, got);
  return 0;
}

Round bareRound(std::uint16_t loggerPort, std::int64_t size) {
  ChildProcess bare({selfPath(), "--bare-client", std::to_string(loggerPort)});
  const auto line = bare.waitForPrefix("bare ", std::chrono::minutes(10));
  if (!line) throw std::runtime_error("the bare client failed:\n" + bare.transcript());
  Round round;
  long long bytes = 0;
  if (std::sscanf(line->c_str(), "bare %lf %lf %lld", &round.seconds, &round.cpuSeconds, &bytes) !=
          3 ||
      bytes != size) {
    throw std::runtime_error("the bare client said: " + *line);
  }
  bare.wait(std::chrono::seconds(10));
  return round;
}

// Starts each simulator with its threads on a CPU of its own, taken from the
// end of those this process may use, and keeps everything else of this
// process, and the agent it starts, off them. What was done, for the report.
std::string startPinned(const std::vector<sim::Simulator*>& loggers) {
  static const std::vector<int> atStart = allowedCpus();
  runOn(atStart);
  std::vector<int> cpus = atStart;
  if (cpus.size() < loggers.size() + 1) {
    for (sim::Simulator* logger : loggers) logger->start();
    return "too few CPUs to pin the simulators";
  }
  std::string placed;
  for (sim::Simulator* logger : loggers) {
    runOn({cpus.back()});
    logger->start();
    placed += (placed.empty() ? "simulator on CPU " : " and ") + std::to_string(cpus.back());
    cpus.pop_back();
  }
  runOn(cpus);
  return placed + ", the rest on " + std::to_string(cpus.size()) + " others";
}

std::string loadAverage() {
  std::string text = readText("/proc/loadavg");
  return text.substr(0, text.find(' ', text.find(' ', text.find(' ') + 1) + 1));
}

bool measure(const std::string& agentPath, const Condition& condition) {
  const Bytes session = patternBytes(static_cast<std::size_t>(condition.size), sessionSeed);
  sim::SimOptions options;
  options.quiet = true;
  options.rateLimit = condition.rate;
  sim::SimFile file;
  file.name = sessionName;
  file.bytes = session;
  sim::Simulator logger(std::vector<sim::SimFile>{file}, options);
  // At a rate the two clients run side by side, each from a simulator of its
  // own: the rate sets how long each takes, and whatever the machine does
  // meanwhile costs both alike. On loopback they take turns instead, since
  // each would take CPU time from the other.
  const bool sideBySide = condition.rate > 0;
  std::optional<sim::Simulator> bareLogger;
  if (sideBySide) bareLogger.emplace(std::vector<sim::SimFile>{file}, options);
  const std::string placed =
      sideBySide ? startPinned({&logger, &*bareLogger}) : startPinned({&logger});
  Agent agent(agentPath, logger);

  Figures bare, ours;
  std::vector<int> percentLines;
  for (int round = 0; round < condition.rounds; ++round) {
    if (sideBySide) {
      std::optional<Round> bareResult;
      std::exception_ptr bareFailure;
      std::thread beside([&] {
        try {
          bareResult = bareRound(bareLogger->tcpPort(), condition.size);
        } catch (...) {
          bareFailure = std::current_exception();
        }
      });
      Round ourResult;
      try {
        ourResult = agent.download(session);
      } catch (...) {
        beside.join();
        throw;
      }
      beside.join();
      if (bareFailure) std::rethrow_exception(bareFailure);
      bare.rounds.push_back(*bareResult);
      ours.rounds.push_back(ourResult);
    } else {
      // Alternate which goes first, too.
      if (round % 2 == 0) bare.rounds.push_back(bareRound(logger.tcpPort(), condition.size));
      ours.rounds.push_back(agent.download(session));
      if (round % 2 == 1) bare.rounds.push_back(bareRound(logger.tcpPort(), condition.size));
    }
    percentLines.push_back(agent.lastPercentLines());
  }

  const double sizeMiB = static_cast<double>(condition.size) / mib;
  std::printf(
      "\n%s session, %s, 4096-byte chunks, %d rounds %s; %s; load %s\n",
      (std::to_string(static_cast<long long>(sizeMiB)) + " MiB").c_str(),
      condition.rate > 0
          ? ("--rate " + std::to_string(static_cast<long long>(condition.rate / 1024)) + "K")
                .c_str()
          : "loopback",
      condition.rounds, sideBySide ? "side by side" : "interleaved", placed.c_str(),
      loadAverage().c_str());
  std::printf("  %-34s %9s %9s %12s\n", "", "best s", "median s", "CPU ms/MiB");
  std::printf("  %-34s %9.3f %9.3f %12.2f\n", "simplest client (the ceiling)", bare.best(),
              bare.median(), bare.cpuPerMiB(condition.size));
  std::printf("  %-34s %9.3f %9.3f %12.2f\n", "vellastra --headless via HTTP", ours.best(),
              ours.median(), ours.cpuPerMiB(condition.size));
  std::printf("  %-34s %9s %9.3f\n", "  of which the HTTP reply", "",
              ours.median(&Round::replySeconds));

  bool met = true;
  const double cpuRatio = ours.cpuPerMiB(condition.size) / bare.cpuPerMiB(condition.size);
  if (condition.rate > 0) {
    const double ideal = static_cast<double>(condition.size) / condition.rate;
    const double best = ideal / ours.best(), median = ideal / ours.median();
    std::printf("  ideal / agent: best %.3f, median %.3f (ideal %.3f s; target >= 0.98)\n", best,
                median, ideal);
    met = met && best >= 0.98;
  } else {
    const double best = bare.best() / ours.best(), median = bare.median() / ours.median();
    std::printf("  ceiling / agent: best %.3f, median %.3f (target >= 0.9)\n", best, median);
    met = met && best >= 0.9;
  }
  if (condition.rate > 0) {
    std::printf("  agent CPU per MiB / the simplest client's: %.2f (target <= 1.1)\n", cpuRatio);
    met = met && cpuRatio <= 1.1;
  } else {
    std::printf("  agent CPU per MiB / the simplest client's: %.2f\n", cpuRatio);
  }
  std::printf("  agent peak resident memory: %.1f MiB\n", agent.peakResidentMiB());
  std::printf("  \"state: downloading\" lines per download:");
  for (const int lines : percentLines) std::printf(" %d", lines);
  std::printf("\n  %s\n", met ? "targets met" : "TARGETS MISSED");
  return met;
}

int usage() {
  std::fprintf(stderr,
               "usage: download-bench [--rate BYTES] [--size BYTES] [--rounds N] [--agent PATH]\n");
  return 2;
}

// "64M", "1M", "200K" as the simulator reads them.
double byteCount(const std::string& text) {
  return sim::parseSimCommandLine({"--rate", text}).options.rateLimit;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc == 3 && std::string(argv[1]) == "--bare-client") {
    return bareClientMain(static_cast<std::uint16_t>(std::atoi(argv[2])));
  }
  std::string agent = defaultAgent(argv[0]);
  std::optional<double> rate;
  std::optional<std::int64_t> size;
  std::optional<int> rounds;
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string argument = argv[i];
      if (i + 1 >= argc) return usage();
      const std::string value = argv[++i];
      if (argument == "--agent") {
        agent = value;
      } else if (argument == "--rate") {
        rate = byteCount(value);
      } else if (argument == "--size") {
        size = static_cast<std::int64_t>(byteCount(value));
      } else if (argument == "--rounds") {
        rounds = std::max(1, std::atoi(value.c_str()));
      } else {
        return usage();
      }
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "download-bench: %s\n", error.what());
    return usage();
  }
  if (!fs::exists(agent)) {
    std::fprintf(stderr, "download-bench: no agent at %s (build the vellastra target)\n",
                 agent.c_str());
    return 1;
  }

  std::vector<Condition> conditions;
  if (rate) {
    const bool paced = *rate > 0;
    conditions.push_back({*rate, size.value_or(std::int64_t{paced ? 16 : 64} << 20),
                          rounds.value_or(paced ? 3 : 7)});
  } else {
    conditions.push_back({0, size.value_or(std::int64_t{64} << 20), rounds.value_or(7)});
    conditions.push_back({1 << 20, std::int64_t{16} << 20, 3});
  }
  std::printf("whole download path: bare client and %s\n", agent.c_str());
  bool met = true;
  try {
    for (const Condition& condition : conditions) met = measure(agent, condition) && met;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "download-bench: %s\n", error.what());
    return 1;
  }
  return met ? 0 : 1;
}
