// The abuse run: a real `vellastra --headless` on loopback, pointed at a
// simulated logger in this process, takes what a careless or hostile
// program on this computer can send its bridge, in four rounds:
//
//   1. a thousand malformed requests, each on a connection of its own;
//   2. a hundred connections that send nothing;
//   3. two hundred requests at once;
//   4. two hundred connections that send a byte of a request head a second.
//
// After each round it measures how long "/status" takes to answer, and the
// agent's threads, open descriptors and resident memory against its idle
// figures. It ends with a table and fails when, after the last round,
// "/status" takes a second or more, the thread or descriptor counts are not
// back at idle, or resident memory is more than 8 MiB above idle.
//
// Usage: abuse-run [--agent PATH]
//   --agent  the vellastra executable (default: ../app/vellastra beside this
//            program's folder, or $VELLASTRA_AGENT)
// It takes about a minute: the bridge's own 10 s read limit sets the pace.

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/agent_process.h"
#include "core/base/clock.h"
#include "core/link/loopback_ports_testing.h"
#include "e2e/child_process_testing.h"
#include "e2e/e2e_testing.h"
#include "sim/quiet_simulator_testing.h"
#include "sim/session_generator.h"

namespace {

namespace fs = std::filesystem;
using vellastra::Clock;
using vellastra::secondsSince;
using vellastra::testing::ChildProcess;
// ---- the agent as the system sees it ---------------------------------------

struct Figures {
  long threads = 0;
  long descriptors = 0;
  double residentMiB = 0;
  double statusSeconds = 0;  // how long "/status" took to answer; < 0: no answer
};

long descriptors(pid_t pid) {
  long count = 0;
  std::error_code error;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
       !error && it != fs::directory_iterator(); it.increment(error)) {
    ++count;
  }
  return count;
}

double statusSeconds(std::uint16_t port) {
  const auto start = Clock::now();
  const std::string reply = vellastra::testing::exchange(
      port, "GET /status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n", 5);
  return reply.starts_with("HTTP/1.1 200 ") ? secondsSince(start) : -1;
}

// The counts first: the "/status" request has a thread of its own for a moment.
Figures measure(pid_t pid, std::uint16_t port) {
  Figures figures;
  figures.threads = vellastra::bench::statusField(pid, "Threads");
  figures.descriptors = descriptors(pid);
  figures.residentMiB = vellastra::bench::residentMiB(pid);
  figures.statusSeconds = statusSeconds(port);
  return figures;
}

// Counts and descriptors settle once the bridge's connection threads are done.
Figures settled(pid_t pid, std::uint16_t port, const Figures& idle, double limit) {
  const auto start = Clock::now();
  for (;;) {
    const long threads = vellastra::bench::statusField(pid, "Threads");
    const long open = descriptors(pid);
    if ((threads <= idle.threads && open <= idle.descriptors) || secondsSince(start) > limit) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return measure(pid, port);
}

// ---- the abuse ---------------------------------------------------------------

using vellastra::bench::connectTo;
using vellastra::bench::replyTo;

// Whether the bridge has closed the connection: a read that ends, or fails.
bool closedByPeer(int fd) {
  char scrap[4096];
  for (;;) {
    const ssize_t got = ::recv(fd, scrap, sizeof scrap, MSG_DONTWAIT);
    if (got > 0) continue;
    return got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
  }
}

std::vector<std::string> malformedRequests(std::uint16_t port) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  std::mt19937_64 random(12);
  std::string noise(512, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  std::string clientHello = {
      0x16, 0x03, 0x01, 0x02, 0x00, 0x01, 0x00, 0x01, static_cast<char>(0xfc), 0x03, 0x03};
  clientHello += std::string(64, '\x5a');
  return {
      "GET\r\n\r\n",
      "GET /status\r\n" + host + "\r\n",
      "GET /status HTTP/2\r\n" + host + "\r\n",
      "GET  /status  HTTP/1.1  extra\r\n" + host + "\r\n",
      "\r\n\r\n",
      "GET /status HTTP/1.1\r\n" + host + "X-Long: " + std::string(20000, 'y') + "\r\n\r\n",
      "GET /status HTTP/1.1\r\n" + host + "X-Long: " + std::string(20000, 'y'),
      noise,
      clientHello,
      "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n",
      "GET /status HTTP/1.1\n" + host.substr(0, host.size() - 2) + "\n\n",
      "GET /status HTTP/1.1\r\n\r\n",
      "GET /sessions HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
          "\r\nOrigin: https://evil.example\r\n\r\n",
      "GET /sessions/..%2F..%2Fetc%2Fpasswd HTTP/1.1\r\n" + host +
          "Origin: http://localhost\r\n\r\n",
      "POST /sessions HTTP/1.1\r\n" + host + "Content-Length: 100000\r\n\r\n" +
          std::string(1000, 'x'),
      std::string(70000, 'A'),
  };
}

struct Tally {
  int answered = 0;  // a reply came
  int dropped = 0;   // closed without one
  int refused = 0;   // could not connect
};

std::string tallyOutcome(const Tally& tally) {
  return std::to_string(tally.answered) + " answered, " + std::to_string(tally.dropped) +
         " closed unanswered, " + std::to_string(tally.refused) + " refused";
}

// Each request on its own connection, 16 at a time; the sender closes its side
// once the request is out, as a client that has nothing more to say.
Tally sendMalformed(std::uint16_t port, int count) {
  const std::vector<std::string> requests = malformedRequests(port);
  Tally tally;
  std::atomic<int> next{0}, answered{0}, dropped{0}, refused{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < 16; ++t) {
    senders.emplace_back([&] {
      for (int i; (i = next++) < count;) {
        const int fd = connectTo(port);
        if (fd < 0) {
          ++refused;
          continue;
        }
        const std::string& request = requests[static_cast<std::size_t>(i) % requests.size()];
        [[maybe_unused]] const ssize_t sent =
            ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        (replyTo(fd, 15).empty() ? dropped : answered)++;
        ::close(fd);
      }
    });
  }
  for (auto& sender : senders) sender.join();
  tally.answered = answered;
  tally.dropped = dropped;
  tally.refused = refused;
  return tally;
}

// `count` connections that hold on, sending the head of a request one byte
// every `every` seconds (never, when 0), until the bridge has closed each one
// or `limit` seconds have passed. Returns how many the bridge closed and when
// the last of them went, counted from the first connect, and how "/status"
// fared 12 s in, past the bridge's 10 s read limit.
struct Held {
  int closed = 0;
  double lastClosedAfter = 0;
  double statusMeanwhile = -1;
};

Held holdConnections(std::uint16_t port, int count, double every, double limit) {
  const auto start = Clock::now();
  std::vector<int> open;
  for (int i = 0; i < count; ++i) {
    const int fd = connectTo(port);
    if (fd >= 0) open.push_back(fd);
  }
  const std::string head = "GET /status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\nX-Slow: " + std::string(100, 's');
  std::vector<bool> gone(open.size(), false);
  Held held;
  bool probed = false;
  std::size_t sentBytes = 0;
  while (held.closed < static_cast<int>(open.size()) && secondsSince(start) < limit) {
    if (!probed && secondsSince(start) >= 12) {
      held.statusMeanwhile = statusSeconds(port);
      probed = true;
    }
    const bool sendNow = every > 0 && secondsSince(start) >= static_cast<double>(sentBytes) * every;
    for (std::size_t i = 0; i < open.size(); ++i) {
      if (gone[i]) continue;
      bool closed = closedByPeer(open[i]);
      if (!closed && sendNow) {
        closed = ::send(open[i], head.data() + sentBytes % head.size(), 1, MSG_NOSIGNAL) != 1;
      }
      if (closed) {
        gone[i] = true;
        ++held.closed;
        held.lastClosedAfter = secondsSince(start);
      }
    }
    if (sendNow) ++sentBytes;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!probed) held.statusMeanwhile = statusSeconds(port);
  for (int fd : open) ::close(fd);
  return held;
}

std::string heldOutcome(const Held& held) {
  char text[128];
  std::snprintf(text, sizeof text, "%d closed, the last after %.1f s; /status then: %s",
                held.closed, held.lastClosedAfter,
                held.statusMeanwhile < 0 ? "no answer" : "answered");
  return text;
}

// `count` requests for "/status" sent together.
Tally sendAtOnce(std::uint16_t port, int count) {
  const std::string request =
      "GET /status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  std::vector<int> sockets;
  Tally tally;
  for (int i = 0; i < count; ++i) {
    const int fd = connectTo(port);
    if (fd < 0) {
      ++tally.refused;
      continue;
    }
    [[maybe_unused]] const ssize_t sent = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    sockets.push_back(fd);
  }
  for (int fd : sockets) {
    (replyTo(fd, 15).starts_with("HTTP/1.1 200 ") ? tally.answered : tally.dropped)++;
    ::close(fd);
  }
  return tally;
}

// ---- the run -----------------------------------------------------------------

void printRow(const char* round, const std::string& outcome, const Figures& f) {
  char status[32];
  if (f.statusSeconds < 0) {
    std::snprintf(status, sizeof status, "no answer");
  } else {
    std::snprintf(status, sizeof status, "%.3f s", f.statusSeconds);
  }
  std::printf("| %-32s | %-58s | %9s | %7ld | %11ld | %8.1f MiB |\n", round, outcome.c_str(),
              status, f.threads, f.descriptors, f.residentMiB);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::string agentPath = vellastra::bench::defaultAgent(argv[0]);
  if (argc == 3 && std::string(argv[1]) == "--agent") {
    agentPath = argv[2];
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: abuse-run [--agent PATH]\n");
    return 2;
  }
  if (!fs::exists(agentPath)) {
    std::fprintf(stderr, "abuse-run: no agent at %s (build the vellastra target)\n",
                 agentPath.c_str());
    return 1;
  }
  const auto began = Clock::now();
  const auto logger = vellastra::sim::startQuietSimulator(vellastra::sim::generateSessions(4, 3));
  const std::uint16_t port = vellastra::freeLoopbackPort();
  ChildProcess agent({agentPath, "--headless", "--port", std::to_string(port)},
                     {{"KARTSYNC_DEVICE", "127.0.0.1:" + std::to_string(logger->tcpPort())},
                      {"KARTSYNC_KEEPALIVE_PORT", std::to_string(logger->udpPort())}},
                     std::nullopt, "/dev/null");
  if (!agent.waitForPrefix("ready:", std::chrono::seconds(30))) {
    std::fprintf(stderr, "abuse-run: the agent did not start\n%s", agent.transcript().c_str());
    return 1;
  }
  const vellastra::bench::OutputReader reader(agent);
  const pid_t pid = agent.pid();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const Figures idle = measure(pid, port);

  std::printf("abuse run against vellastra --headless (pid %d, bridge on 127.0.0.1:%u)\n\n", pid,
              port);
  std::printf("| %-32s | %-58s | %9s | %7s | %11s | %12s |\n", "round", "what the bridge did",
              "/status", "threads", "descriptors", "resident");
  std::printf("|%s|%s|%s|%s|%s|%s|\n", std::string(34, '-').c_str(), std::string(60, '-').c_str(),
              std::string(11, '-').c_str(), std::string(9, '-').c_str(),
              std::string(13, '-').c_str(), std::string(14, '-').c_str());
  printRow("idle", "", idle);

  printRow("1000 malformed requests", tallyOutcome(sendMalformed(port, 1000)),
           settled(pid, port, idle, 15));

  const Held silent = holdConnections(port, 100, 0, 20);
  printRow("100 connections sending nothing", heldOutcome(silent), settled(pid, port, idle, 15));

  printRow("200 requests at once", tallyOutcome(sendAtOnce(port, 200)),
           settled(pid, port, idle, 15));

  const Held trickle = holdConnections(port, 200, 1.0, 30);
  const Figures after = settled(pid, port, idle, 15);
  printRow("200 trickling a byte a second", heldOutcome(trickle), after);

  const bool statusOk = after.statusSeconds >= 0 && after.statusSeconds < 1.0;
  const bool countsOk = after.threads <= idle.threads && after.descriptors <= idle.descriptors;
  const bool memoryOk = after.residentMiB - idle.residentMiB <= 8.0;
  std::printf(
      "\nafterwards: /status %s, threads and descriptors %s, resident memory %+.1f MiB "
      "(%s); %.0f s in all\n",
      statusOk ? "within a second" : "TOO SLOW OR NO ANSWER",
      countsOk ? "back at idle" : "NOT BACK AT IDLE", after.residentMiB - idle.residentMiB,
      memoryOk ? "near idle" : "TOO FAR ABOVE IDLE", secondsSince(began));
  return statusOk && countsOk && memoryOk ? 0 : 1;
}
