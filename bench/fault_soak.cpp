// The fault soak: downloads through the bridge from a simulated logger that
// misbehaves in ways drawn at random from a seed, with short limits. Every
// download must come back byte for byte as the logger holds it, or end in the
// bridge's JSON error with the code that the fault calls for; every few cases
// the save job runs against the same faults and must leave under each
// session's name only that session's bytes, and nothing half written, and
// must hold every session it does not report as passed over.
//
// Usage: fault-soak [--seed N] [--cases N] [--seconds N]
//   --seed     the draws (default 1): the same seed gives the same cases
//   --cases    how many downloads (default 200)
//   --seconds  the longest the whole soak may take (default 300)
// Prints one line per case that fails, then "N passed, M failed"; exits 1
// when M > 0.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/jobs.h"
#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/bridge/bridge_server.h"
#include "core/gate/logger_gate.h"
#include "core/link/loopback_ports_testing.h"
#include "e2e/e2e_testing.h"
#include "sim/quiet_simulator_testing.h"
#include "sim/session_generator.h"
#include "sim/sim_link_testing.h"

namespace {

namespace fs = std::filesystem;
using namespace vellastra;

// One drawn case: the logger's files and faults, what is asked for, and what
// must come of it.
struct Case {
  std::vector<sim::SimFile> files;
  sim::SimOptions options;
  std::string asked;                 // the session name requested
  bool loggerGone = false;           // nothing listens when the request comes
  std::optional<std::string> error;  // the JSON error code due; none: the file
  std::string faults;                // what was drawn, for the failure line
  std::int64_t attempts = 8;         // room for every fault that happens once
};

class Draw {
 public:
  explicit Draw(std::uint64_t seed) : random_(seed) {}
  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(random_) < p; }
  std::int64_t between(std::int64_t low, std::int64_t high) {
    return std::uniform_int_distribution<std::int64_t>(low, high)(random_);
  }
  template <class T>
  const T& oneOf(const std::vector<T>& choices) {
    return choices[static_cast<std::size_t>(
        between(0, static_cast<std::int64_t>(choices.size()) - 1))];
  }

 private:
  std::mt19937_64 random_;
};

// Faults the client gets over: each happens once, or the link keeps making
// progress between them.
void drawPassingFaults(Draw& draw, Case& c, std::int64_t size) {
  sim::SimOptions& o = c.options;
  if (draw.chance(0.3)) {
    o.dropAfterBytes = draw.between(0, size - 1);
    c.faults += " drop@" + std::to_string(*o.dropAfterBytes);
  }
  if (draw.chance(0.2)) {
    o.stallAfterBytes = draw.between(0, size - 1);
    o.stallSeconds = 0.3 + 0.1 * static_cast<double>(draw.between(0, 4));
    c.faults += " stall@" + std::to_string(*o.stallAfterBytes);
  }
  if (draw.chance(0.2)) {
    o.badChecksumOnce = true;
    c.faults += " bad-checksum";
  }
  if (draw.chance(0.2)) {
    o.garbageOnce = true;
    c.faults += " garbage";
  }
  if (o.badChecksumOnce || o.garbageOnce) {
    const std::vector<std::pair<sim::FaultReply, std::string>> kinds = {
        {sim::FaultReply::hello, "hello"},
        {sim::FaultReply::header, "header"},
        {sim::FaultReply::data, "data"}};
    const auto& [kind, word] = draw.oneOf(kinds);
    o.faultReply = kind;
    c.faults += " on " + word;
  }
  if (draw.chance(0.2)) {
    o.zeroFirstHeader = true;
    c.faults += " zero-header";
  }
  if (draw.chance(0.15)) {
    o.shortDataOnce = true;
    c.faults += " short-data";
  }
  if (draw.chance(0.2)) {
    o.noResume = true;
    c.faults += " no-resume";
  } else if (const std::int64_t every = std::max<std::int64_t>(3 * o.chunkSize, 32768);
             draw.chance(0.15) && size > 2 * every) {
    // Each connection gets a few chunks through before it drops.
    o.dropEveryBytes = every;
    c.faults += " drop-every-" + std::to_string(every);
  }
  if (draw.chance(0.1)) {
    o.listWithoutSizes = true;
    c.faults += " list-without-sizes";
  }
}

// A fault that no retry gets over, and the error code it must end in.
void drawLastingFault(Draw& draw, Case& c, std::int64_t size) {
  sim::SimOptions& o = c.options;
  c.attempts = 3;
  switch (draw.between(0, 7)) {
    case 0:
      o.headerLength = static_cast<std::size_t>(draw.between(0, 19));
      c.error = "unexpected-reply";
      c.faults += " header-of-" + std::to_string(*o.headerLength) + "-bytes";
      break;
    case 1:
      o.announcedSize = static_cast<std::uint32_t>(size + draw.between(1, 5000));
      c.error = "unexpected-reply";
      c.faults += " overshoot";
      break;
    case 2:
      o.announcedSize = (1u << 29) + static_cast<std::uint32_t>(draw.between(1, 1000));
      c.error = "unexpected-reply";
      c.faults += " huge-size";
      break;
    case 3:
      c.files.front().bytes.clear();
      c.error = "unexpected-reply";
      c.faults += " empty-file";
      break;
    case 4:
      c.asked = "z_9999.xrz";
      c.error = "not-found";
      c.faults += " no-such-session";
      break;
    case 5:
      c.files.front().name =
          std::string(static_cast<std::size_t>(draw.between(21, 60)), 'n') + ".xrz";
      c.asked = c.files.front().name;
      c.error = "name-too-long";
      c.faults += " long-name";
      break;
    case 6:
      c.loggerGone = true;
      c.error = "unreachable";
      c.faults += " logger-gone";
      break;
    default:
      o.neverAnswerHello = true;
      c.error = "stalled";
      c.faults += " silent-hello";
      break;
  }
}

Case drawCase(std::uint64_t seed, int index) {
  Draw draw(seed * 1000003 + static_cast<std::uint64_t>(index));
  Case c;
  c.options.model = draw.chance(0.5) ? sim::Model::fiveS : sim::Model::five;
  c.options.chunkSize =
      static_cast<std::size_t>(draw.oneOf<std::int64_t>({512, 1024, 4096, 16384}));
  c.faults = c.options.model == sim::Model::five ? "MyChron 5" : "MyChron 5S";
  c.faults += ", chunks of " + std::to_string(c.options.chunkSize) + ":";
  const std::int64_t size = draw.between(1000, 300000);
  c.files = sim::generateSessions(3, static_cast<std::uint64_t>(index) + 1, {size, 20000, 5000});
  c.asked = c.files.front().name;
  if (draw.chance(0.7)) {
    drawPassingFaults(draw, c, size);
  } else {
    drawLastingFault(draw, c, size);
  }
  return c;
}

LinkConfig quickLinkTo(const sim::Simulator& logger, std::int64_t attempts) {
  LinkConfig config = sim::quickLinkTo(logger);
  config.frameTimeout = 0.5;
  config.connectTimeout = 0.5;
  config.retryDelay = 0.02;
  config.attempts = attempts;
  config.keepaliveInterval = 0.1;
  config.keepaliveStall = 0.3;
  config.streamQuiet = 0.3;
  return config;
}

BridgeTimings quickTimings() {
  BridgeTimings timings;
  timings.readTimeout = 5;
  timings.sendTimeout = 10;
  timings.pageWait = 30;
  return timings;
}

// A gate whose looks find no interface on the logger's network.
std::shared_ptr<LoggerGate> gateTo(const LinkConfig& link) {
  SightingLimits sighting;
  sighting.interfaces = [] { return std::vector<LocalInterface>{}; };
  return std::make_shared<LoggerGate>(link, std::move(sighting));
}

// The JSON "error" of a reply, or nothing.
std::optional<std::string> errorCode(const std::string& body) {
  const std::string key = "\"error\":\"";
  const std::size_t at = body.find(key);
  if (at == std::string::npos) return std::nullopt;
  const std::size_t from = at + key.size();
  return body.substr(from, body.find('"', from) - from);
}

int statusOf(const std::string& reply) {
  return reply.size() > 12 && reply.starts_with("HTTP/1.1 ") ? std::atoi(reply.c_str() + 9) : 0;
}

// Empty when the download went as it must; else what went wrong.
std::string checkDownload(const Case& c, BridgeServer& bridge) {
  const std::string reply = testing::pageGet(bridge.port(), "/sessions/" + c.asked, 120);
  const int status = statusOf(reply);
  const std::string body = testing::body(reply);
  if (!c.error) {
    if (status != 200) return "got " + std::to_string(status) + " " + body;
    if (body != testing::text(c.files.front().bytes)) return "the bytes differ from the logger's";
    return {};
  }
  const std::optional<std::string> code = errorCode(body);
  if (status == 200) return "got the file where the error " + *c.error + " was due";
  if (code != c.error)
    return "got " + std::to_string(status) + " " + body + " where " + *c.error + " was due";
  return {};
}

// Empty when every file in the folder under a session's name holds exactly
// that session's bytes and nothing else is left there.
std::string checkSavedFolder(const Case& c, const fs::path& folder) {
  if (!fs::exists(folder)) return {};
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    const sim::SimFile* source = nullptr;
    for (const auto& file : c.files) {
      if (file.name == name) source = &file;
    }
    if (!source) return "the save left " + name;
    if (testing::readFile(entry.path()) != source->bytes) return "the save wrote a wrong " + name;
  }
  return {};
}

// Empty when a save that says it went through holds every session it did not
// name as passed over.
std::string checkSaveReport(const Case& c, const SaveResult& result, const fs::path& folder) {
  if (result.kind != SaveResult::Case::saved) return {};
  for (const auto& file : c.files) {
    const bool passedOver =
        std::any_of(result.passedOver.begin(), result.passedOver.end(),
                    [&](const PassedOver& session) { return session.name == file.name; });
    if (!passedOver && !fs::exists(folder / file.name)) {
      return "the save said it went through, but " + file.name + " is not there";
    }
  }
  return {};
}

std::string runCase(const Case& c, int index, const fs::path& scratch) {
  auto logger = sim::startQuietSimulator(c.files, c.options);
  LinkConfig link = quickLinkTo(*logger, c.attempts);
  const LoopbackPort refusing;  // bound and never listening: nothing answers there
  if (c.loggerGone) link.tcpPort = refusing.port();
  auto bridge = std::make_shared<BridgeServer>(0, gateTo(link), quickTimings());
  bridge->start();
  std::string problem = checkDownload(c, *bridge);
  if (problem.empty() && index % 4 == 0 && !c.loggerGone) {
    // The faults that are drawn once per run are spent: the save meets a
    // logger that misbehaves afresh.
    logger = sim::startQuietSimulator(c.files, c.options);
    const std::shared_ptr<LoggerGate> saver = gateTo(quickLinkTo(*logger, c.attempts));
    const fs::path folder = scratch / ("save-" + std::to_string(index));
    const SaveResult result = saveNewSessions(*saver, SessionFolder(folder), 5.0);
    problem = checkSavedFolder(c, folder);
    if (problem.empty()) problem = checkSaveReport(c, result, folder);
  }
  return problem;
}

struct Settings {
  std::uint64_t seed = 1;
  int cases = 200;
  double seconds = 300;
};

bool parse(int argc, char** argv, Settings& settings) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--seed") {
      settings.seed = std::strtoull(argv[i + 1], nullptr, 10);
    } else if (option == "--cases") {
      settings.cases = std::atoi(argv[i + 1]);
    } else if (option == "--seconds") {
      settings.seconds = std::atof(argv[i + 1]);
    } else {
      return false;
    }
  }
  return argc % 2 == 1 && settings.cases > 0 && settings.seconds > 0;
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  if (!parse(argc, argv, settings)) {
    std::fprintf(stderr, "usage: fault-soak [--seed N] [--cases N] [--seconds N]\n");
    return 2;
  }
  // The agent's own lines would bury the soak's; failures are reported below.
  Log::verbose = false;
  const fs::path scratch =
      fs::temp_directory_path() / ("vellastra-soak-" + std::to_string(::getpid()));
  fs::create_directories(scratch);

  const auto start = Clock::now();
  int passed = 0, failed = 0;
  for (int index = 0; index < settings.cases; ++index) {
    if (secondsSince(start) > settings.seconds) {
      std::printf("case %d and later: not run, the soak's %.0f s are up\n", index,
                  settings.seconds);
      failed += settings.cases - index;
      break;
    }
    const Case c = drawCase(settings.seed, index);
    const std::string problem = runCase(c, index, scratch);

    if (problem.empty()) {
      ++passed;
    } else {
      ++failed;
      std::printf("case %d (%s): %s\n", index, c.faults.c_str(), problem.c_str());
    }
  }
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  std::printf("%d passed, %d failed (seed %llu, %.0f s)\n", passed, failed,
              static_cast<unsigned long long>(settings.seed), secondsSince(start));
  return failed > 0 ? 1 : 0;
}
