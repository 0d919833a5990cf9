#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base/text.h"
#include "core/base/unique_fd.h"
#include "core/link/loopback_ports_testing.h"
#include "core/sessions/session_info.h"
#include "core/sessions/session_json.h"
#include "e2e/child_process_testing.h"
#include "e2e/e2e_testing.h"
#include "sim/quiet_simulator_testing.h"
#include "sim/session_generator.h"
#include "sim/simulator.h"

namespace vellastra::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// A file that cannot be opened reads as empty text, so comparing with an empty string does not
// show that the file exists.
std::string contents(const fs::path& path) { return text(readFile(path)); }

// A missing folder counts as an empty one, so a test can expect no files without caring whether
// the folder was made. The names are sorted because directory iteration has no fixed order.
std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Whether `lines` hold `wanted` in this order, with other lines between.
bool inOrder(const std::vector<std::string>& lines, const std::vector<std::string>& wanted) {
  auto at = lines.begin();
  for (const std::string& line : wanted) {
    at = std::find(at, lines.end(), line);
    if (at == lines.end()) return false;
    // Steps past the match so that one line cannot stand for two wanted ones: a, b holds a, b in
    // order but not a, a. With nothing wanted the answer is true.
    ++at;
  }
  return true;
}

// The body of GET `path` from a bridge that is starting up on `port`; empty
// when it did not answer in time.
std::string bodyOnceServing(std::uint16_t port, const std::string& path) {
  for (auto until = std::chrono::steady_clock::now() + soon;
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(milliseconds(50))) {
    // While nothing listens yet, pageGet returns empty text and the loop tries again. The HTTP
    // status is not looked at: an error reply with a body ends the wait as well.
    if (std::string answer = body(pageGet(port, path)); !answer.empty()) return answer;
  }
  return {};
}

// `kartsync` against a simulated logger on loopback.
class KartsyncTest : public ::testing::Test {
 protected:
  // On ports from below the ephemeral range, so that a test can stop the
  // logger and start it again on them (startLoggerAgain), or count on nothing
  // answering there once it has stopped.
  void startLogger(std::vector<sim::SimFile> files, sim::SimOptions options = {}) {
    files_ = files;
    away_.reset();
    logger_ = sim::startQuietSimulatorOnFreePorts(files_, std::move(options));
    tcpPort_ = logger_->tcpPort();
    udpPort_ = logger_->udpPort();
  }
  // The logger goes away, as with a kart out on the track; its ports are held
  // until it comes back, so that nothing else answers there.
  void stopLogger() {
    logger_.reset();
    away_.emplace(tcpPort_, udpPort_);
    EXPECT_TRUE(away_->held()) << "another program took the logger's ports";
  }
  void startLoggerAgain(std::vector<sim::SimFile> files, sim::SimOptions options = {}) {
    options.tcpPort = tcpPort_;
    options.udpPort = udpPort_;
    startLogger(std::move(files), std::move(options));
  }

  // Reads the stored ports at the time of the call, so they must be set before a child is started.
  // The empty XDG_CONFIG_HOME makes ChildProcess remove the variable.
  ChildProcess::Environment environment() const {
    return {
        {"KARTSYNC_DEVICE", "127.0.0.1:" + std::to_string(tcpPort_)},
        {"KARTSYNC_KEEPALIVE_PORT", std::to_string(udpPort_)},
        {"KARTSYNC_TIMEOUT_MS", "3000"},
        {"KARTSYNC_RETRY_DELAY_MS", "50"},
        {"HOME", home_.path().string()},
        {"XDG_CONFIG_HOME", ""},
    };
  }

  // The changes win over the fixture's environment, and an empty value among them removes the
  // variable from the child. Standard error is appended to errors_, so runs without forgetErrors
  // between them share one growing text.
  std::unique_ptr<ChildProcess> start(std::vector<std::string> arguments,
                                      const ChildProcess::Environment& changes = {}) {
    arguments.insert(arguments.begin(), KARTSYNC_PATH);
    ChildProcess::Environment environment = this->environment();
    for (const auto& [name, value] : changes) environment[name] = value;
    return std::make_unique<ChildProcess>(arguments, environment, std::nullopt, errors_.string());
  }

  // Runs kartsync to its end: its exit status, with every line it printed read.
  int run(ChildProcess& kartsync) {
    // Reading to the end also keeps the pipe drained, so a child with much to print cannot block
    // on it and miss the wait below. The loop ends as well when one line takes longer than the
    // limit.
    while (kartsync.readLine(soon)) {
    }
    auto status = kartsync.wait(soon);
    // A child that is still running or that died from a signal gives -1, which no exit status
    // equals.
    if (!status || !WIFEXITED(*status)) return -1;
    return WEXITSTATUS(*status);
  }

  std::string errors() const { return fs::exists(errors_) ? contents(errors_) : ""; }
  // Reads the file afresh on each call, so it can be used while a child is still writing. A last
  // line without its line feed is included, perhaps half written.
  std::vector<std::string> errorLines() const {
    std::vector<std::string> lines;
    std::istringstream in(errors());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Meant for the time between children: one that is already running keeps its descriptor on the
  // removed file, and what it writes afterwards would not be seen here.
  void forgetErrors() { fs::remove(errors_); }
  // Waits until standard error holds a line that starts with `prefix`, or
  // `count` of them.
  bool waitForError(const std::string& prefix, std::size_t count = 1) const {
    for (auto until = std::chrono::steady_clock::now() + soon;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(milliseconds(20))) {
      // Counts from the last forgetErrors, not from this call: to wait for a third occurrence,
      // pass 3. A line that was there before the call satisfies it at once.
      if (errorsStartingWith(prefix) >= count) return true;
    }
    return false;
  }
  std::size_t errorsStartingWith(const std::string& prefix) const {
    const auto lines = errorLines();
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
  }

  // Looks the name up exactly as the logger spells it. The reference points into files_ and ends
  // with the next startLogger; an unknown name throws, which fails the test.
  const sim::SimFile& file(const std::string& name) const {
    for (const auto& f : files_) {
      if (f.name == name) return f;
    }
    throw std::out_of_range(name);
  }

  ScratchFolder home_{"kartsync-home"};
  fs::path errors_ = home_.path() / "stderr.txt";
  fs::path folder_ = home_.path() / "sessions";
  std::vector<sim::SimFile> files_;
  std::unique_ptr<sim::Simulator> logger_;
  std::optional<sim::HeldPorts> away_;
  std::uint16_t tcpPort_ = 1, udpPort_ = 1;
};

TEST_F(KartsyncTest, ListShowsTheLoggersSessionsAsATableAndAsTheBridgesJson) {
  startLogger(sim::generateSessions(4, 21, {9000, 300000, 2000000, 40000}));

  auto table = start({"list"});
  ASSERT_EQ(run(*table), 0) << errors();
  const auto& lines = table->lines();
  // One row per session after the heading. The loop below pairs row i + 1 with file i, so the
  // order of the logger's list is checked too.
  ASSERT_EQ(lines.size(), files_.size() + 1) << table->transcript();
  const std::string& heading = lines[0];
  const std::vector<std::string> columns = {"NAME", "DATE",  "TIME", "LAPS",
                                            "BEST", "TRACK", "SIZE"};
  for (std::size_t i = 0; i < files_.size(); ++i) {
    const sim::SimFile& f = files_[i];
    const std::string& row = lines[i + 1];
    // Each cell starts under its heading; laps and size end under theirs.
    const std::vector<std::pair<std::string, std::string>> cells = {{"NAME", f.name},
                                                                    {"DATE", f.date},
                                                                    {"TIME", f.hour},
                                                                    {"BEST", f.bestLap},
                                                                    {"TRACK", f.track}};
    for (const auto& [column, cell] : cells) {
      // The heading gives the column's offset, and the cell must start right there; the comparison
      // covers just the cell's own length, not the padding behind it.
      EXPECT_EQ(row.substr(heading.find(column), cell.size()), cell) << row;
    }
    const std::string laps = std::to_string(*f.laps);
    // Right-aligned: the last digit stands under the S of LAPS. With LAPS at offset 34 and 12
    // laps, the two characters from 34 + 4 - 2 = 36 must be "12".
    EXPECT_EQ(row.substr(heading.find("LAPS") + 4 - laps.size(), laps.size()), laps) << row;
    EXPECT_TRUE(row.ends_with("  " + humanBytes(std::int64_t(f.bytes.size())))) << row;
  }

  auto json = start({"list", "--json"});
  ASSERT_EQ(run(*json), 0) << errors();
  // The whole document has to be on a single line, since only that line is parsed, and it is
  // compared as text with the bridge's reply further down.
  ASSERT_EQ(json->lines().size(), 1u) << json->transcript();
  const auto listed = nlohmann::json::parse(json->lines()[0]).at("sessions");
  ASSERT_EQ(listed.size(), files_.size());
  for (std::size_t i = 0; i < files_.size(); ++i) {
    const SessionInfo info = sessionInfoFromJson(listed[i]);
    const sim::SimFile& f = files_[i];
    EXPECT_EQ(info.name, f.name);
    EXPECT_EQ(info.bytes, std::int64_t(f.bytes.size()));
    EXPECT_EQ(info.date, f.date);
    EXPECT_EQ(info.time, f.hour);
    EXPECT_EQ(info.laps, f.laps);
    EXPECT_EQ(info.bestLapNumber, f.bestLapNumber);
    EXPECT_EQ(info.bestLap, f.bestLap);
    EXPECT_EQ(info.track, f.track);
    EXPECT_EQ(info.driver, f.driver);
    EXPECT_EQ(info.vehicle, f.vehicle);
    // The simulator's file holds an empty championship where the parsed session holds no value, so
    // the two have to be brought to one form first.
    EXPECT_EQ(info.championship,
              f.championship.empty() ? std::nullopt : std::optional<std::string>(f.championship));
  }

  // The bridge of `kartsync serve` sends the very same text.
  const std::uint16_t port = freeLoopbackPort();
  auto serve = start({"serve", "--port", std::to_string(port)});
  // Compared as text, not as parsed JSON, so even a different order of keys would fail.
  EXPECT_EQ(bodyOnceServing(port, "/sessions"), json->lines()[0]);
}

TEST_F(KartsyncTest, ServeAnswersAsTheCommandLineBridge) {
  startLogger(sim::generateSessions(1, 22));
  const std::uint16_t port = freeLoopbackPort();
  auto serve = start({"serve", "--port", std::to_string(port)});
  // Polled because serve needs a moment to open its port; an empty answer after the limit fails
  // below together with what kartsync said.
  const std::string status = bodyOnceServing(port, "/status");
  ASSERT_FALSE(status.empty()) << errors();
  const auto reply = nlohmann::json::parse(status);
  EXPECT_EQ(reply.at("kind"), "cli") << status;
  EXPECT_EQ(reply.at("device").at("found"), true) << status;
  EXPECT_TRUE(serve->running());
  serve->kill();

  // A port that another program holds: the message says so, and kartsync ends.
  LoopbackPort taken;
  taken.listen(4);
  auto second = start({"serve", "--port", std::to_string(taken.port())});
  EXPECT_EQ(run(*second), 1);
  // Searched for rather than compared whole, because the first serve wrote to the same error file.
  EXPECT_NE(errors().find("kartsync: Port " + std::to_string(taken.port()) +
                          " is already in use. Another copy of Vellastra (the tray app, or "
                          "`kartsync serve` in a terminal) is probably running already; use that "
                          "one, or quit it first.\n"),
            std::string::npos)
      << errors();
}

TEST_F(KartsyncTest, DownloadGivesIdenticalFilesAndNeverOverwrites) {
  startLogger(sim::generateSessions(3, 23, {50000, 120000, 80000}));
  const std::string where = folder_.string();

  // The second name is given in capitals: it must match without regard to case, and the file must
  // get the logger's own spelling.
  auto first = start({"download", "a_0003.xrz", "A_0001.XRZ", "--to", where});
  ASSERT_EQ(run(*first), 0) << first->transcript() << errors();
  EXPECT_EQ(namesIn(folder_), (std::vector<std::string>{"a_0001.xrz", "a_0003.xrz"}));
  for (const char* name : {"a_0001.xrz", "a_0003.xrz"}) {
    EXPECT_EQ(readFile(folder_ / name), file(name).bytes) << name;
    const std::string saved = "saved " + std::string(name) + " (" +
                              humanBytes(std::int64_t(file(name).bytes.size())) + ") to " +
                              (folder_ / name).string();
    EXPECT_NE(std::find(first->lines().begin(), first->lines().end(), saved), first->lines().end())
        << first->transcript();
  }
  // Not a terminal: plain notes on standard error, no status line drawn in place.
  EXPECT_EQ(first->transcript().find('\r'), std::string::npos);
  EXPECT_EQ(errors().find('\r'), std::string::npos);
  const auto notes = errorLines();
  // 80000 bytes are 78.1 units of 1024, shown as 78 KB.
  EXPECT_NE(std::find(notes.begin(), notes.end(), "downloading a_0003.xrz (78 KB)"), notes.end())
      << errors();

  // The bytes alone could not show an overwrite with identical content, so the time of the last
  // write is compared too.
  const auto before = fs::last_write_time(folder_ / "a_0001.xrz");
  auto again = start({"download", "a_0001.xrz", "--to", where});
  ASSERT_EQ(run(*again), 0) << again->transcript() << errors();
  // Asking by name for a session that is already there adds a numbered copy. In the sorted list it
  // comes first because a space sorts before a full stop.
  EXPECT_EQ(namesIn(folder_),
            (std::vector<std::string>{"a_0001 (2).xrz", "a_0001.xrz", "a_0003.xrz"}));
  EXPECT_EQ(readFile(folder_ / "a_0001 (2).xrz"), file("a_0001.xrz").bytes);
  EXPECT_EQ(readFile(folder_ / "a_0001.xrz"), file("a_0001.xrz").bytes);
  EXPECT_EQ(fs::last_write_time(folder_ / "a_0001.xrz"), before);

  // A name the logger does not have is reported; the others are still saved.
  auto missing = start({"download", "z_0009.xrz", "a_0002.xrz", "--to", where});
  EXPECT_EQ(run(*missing), 1);
  EXPECT_EQ(readFile(folder_ / "a_0002.xrz"), file("a_0002.xrz").bytes);
}

// Results on standard output; progress and skips on standard error, the log
// only with -v, and with -q nothing anywhere but what went wrong.
TEST_F(KartsyncTest, StreamsQuietAndVerbose) {
  startLogger(sim::generateSessions(1, 30, {60000}));
  const std::string saved = "saved a_0001.xrz (59 KB) to " + (folder_ / "a_0001.xrz").string();
  const std::string skipped = "skipped z_0009.xrz: The MyChron has no session called z_0009.xrz.";
  const std::regex logLine(R"(\d\d:\d\d:\d\d \[(device|keepalive|list)\] .*)");
  struct Case {
    std::vector<std::string> options;
    bool progress;  // and the saved line
    bool log;
  };
  const std::vector<Case> cases = {{{}, true, false}, {{"-q"}, false, false}, {{"-v"}, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.empty() ? "plain" : c.options[0]);
    fs::remove_all(folder_);
    forgetErrors();
    std::vector<std::string> arguments = c.options;
    for (const char* a : {"download", "z_0009.xrz", "a_0001.xrz", "--to"}) arguments.push_back(a);
    arguments.push_back(folder_.string());
    auto download = start(arguments);
    EXPECT_EQ(run(*download), 1) << "a session was passed over";
    EXPECT_EQ(download->lines(),
              c.progress ? std::vector<std::string>{saved} : std::vector<std::string>{});
    const auto notes = errorLines();
    EXPECT_NE(std::find(notes.begin(), notes.end(), skipped), notes.end()) << errors();
    EXPECT_EQ(std::count(notes.begin(), notes.end(), "downloading a_0001.xrz (59 KB)"),
              c.progress ? 1 : 0)
        << errors();
    const auto logged = std::count_if(notes.begin(), notes.end(), [&](const std::string& line) {
      return std::regex_match(line, logLine);
    });
    EXPECT_EQ(logged > 0, c.log) << errors();
    if (!c.progress && !c.log) {
      EXPECT_EQ(notes, std::vector<std::string>{skipped});
    }
  }
}

// A quiet run that goes well, as from cron, prints nothing at all: cron
// mails whatever a job prints.
TEST_F(KartsyncTest, QuietRunsThatGoWellPrintNothing) {
  startLogger(sim::generateSessions(2, 39, {20000, 30000}));
  const std::vector<std::vector<std::string>> runs = {
      {"-q", "save-new", "--to", (folder_ / "new").string()},
      {"save-new", "--to", (folder_ / "new").string(), "--quiet"},  // nothing new
      {"-q", "download", "a_0002.xrz", "--to", (folder_ / "named").string()},
  };
  for (const auto& arguments : runs) {
    SCOPED_TRACE(arguments[1]);
    forgetErrors();
    auto kartsync = start(arguments);
    EXPECT_EQ(run(*kartsync), 0) << errors();
    EXPECT_EQ(kartsync->transcript(), "");
    EXPECT_EQ(errors(), "");
  }
  EXPECT_EQ(namesIn(folder_ / "new"), (std::vector<std::string>{"a_0001.xrz", "a_0002.xrz"}));
  EXPECT_EQ(namesIn(folder_ / "named"), std::vector<std::string>{"a_0002.xrz"});

  forgetErrors();
  auto watch = start({"-q", "watch", "--to", (folder_ / "watched").string(), "--interval", "0.5"});
  const std::vector<std::string> both = {"a_0001.xrz", "a_0002.xrz"};  // and no temporary file
  for (auto until = std::chrono::steady_clock::now() + soon;
       namesIn(folder_ / "watched") != both && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(milliseconds(20));
  }
  EXPECT_EQ(namesIn(folder_ / "watched"), both);
  watch->signal(SIGTERM);
  EXPECT_EQ(run(*watch), 0);
  EXPECT_EQ(watch->transcript(), "");
  EXPECT_EQ(errors(), "");
}

// Without --to, sessions go to MyChron in the user's download folder, which
// user-dirs.dirs names on a localised desktop.
TEST_F(KartsyncTest, DownloadWithoutAFolderSavesIntoTheXdgDownloadFolder) {
  startLogger(sim::generateSessions(1, 29, {20000}));
  fs::create_directories(home_.path() / ".config");
  std::ofstream(home_.path() / ".config" / "user-dirs.dirs")
      << "# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n";
  auto download = start({"download", "a_0001.xrz"});
  ASSERT_EQ(run(*download), 0) << download->transcript() << errors();
  const fs::path folder = home_.path() / "Téléchargements" / "MyChron";
  EXPECT_EQ(readFile(folder / "a_0001.xrz"), file("a_0001.xrz").bytes) << download->transcript();
  // The usual folder must not even be created when the configuration names another one.
  EXPECT_FALSE(fs::exists(home_.path() / "Downloads"));
}

// Ctrl-C, SIGTERM and SIGHUP (the terminal was closed) stop a transfer alike:
// the exit status names the signal, and nothing of the session is left.
TEST_F(KartsyncTest, InterruptedTransferLeavesNothingUnderTheSessionsName) {
  sim::SimOptions options;
  options.rateLimit = 400000;  // two seconds for the file
  startLogger(sim::generateSessions(1, 24, {800000}), options);
  const std::string where = folder_.string();
  const std::vector<std::vector<std::string>> transfers = {
      {"download", "a_0001.xrz", "--to", where},
      {"save-new", "--to", where},
      {"watch", "--to", where, "--interval", "0.5"},
  };
  for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
    for (const auto& arguments : transfers) {
      SCOPED_TRACE(arguments[0] + " stopped by " + ::sigabbrev_np(number));
      ASSERT_TRUE(logger_->waitUntilFree(10.0)) << "the simulator still holds the last run";
      forgetErrors();
      fs::remove_all(folder_);
      auto transfer = start(arguments);
      ASSERT_TRUE(waitForError("a_0001.xrz: 25% (")) << transfer->transcript() << errors();
      transfer->signal(number);
      auto status = transfer->wait(soon);
      ASSERT_TRUE(status);
      EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 128 + number)
          << "wait status " << *status;
      EXPECT_EQ(transfer->readLine(soon), std::nullopt) << "nothing was saved";
      EXPECT_EQ(errorLines().back(), "stopped: a_0001.xrz was not saved") << errors();
      EXPECT_EQ(namesIn(folder_), std::vector<std::string>{}) << "no file, partial or temporary";
      const auto requests = logger_->dataRequests();
      std::this_thread::sleep_for(milliseconds(300));
      EXPECT_EQ(logger_->dataRequests(), requests) << "the logger work has stopped";
    }
  }
}

// With --json a stop by a signal still ends in a document: what the run has
// so far, with the stop as its failure; a watch ends with its stopped event.
TEST_F(KartsyncTest, WithJsonAStopStillEndsInADocument) {
  const std::string where = folder_.string();
  const auto lastDocument = [](ChildProcess& kartsync) {
    const auto& lines = kartsync.lines();
    return lines.empty() ? nlohmann::json() : nlohmann::json::parse(lines.back(), nullptr, false);
  };
  struct Case {
    std::vector<std::string> arguments;
    int signal;
    std::function<void(const nlohmann::json&)> check;
  };
  const auto stoppedBy = [](const std::string& name) {
    return [name](const nlohmann::json& document) {
      EXPECT_EQ(document.at("error"), "cancelled");
      EXPECT_EQ(document.at("message"), "Stopped by " + name + ".");
      EXPECT_EQ(document.at("signal"), name);
    };
  };
  // Stopped during a download.
  sim::SimOptions slow;
  slow.rateLimit = 400000;  // two seconds for the file
  startLogger(sim::generateSessions(1, 40, {800000}), slow);
  const std::vector<Case> downloads = {
      {{"download", "a_0001.xrz", "--to", where, "--json"},
       SIGINT,
       [&](const nlohmann::json& document) {
         stoppedBy("SIGINT")(document);
         EXPECT_EQ(document.at("folder"), where);
         EXPECT_EQ(document.at("saved"), nlohmann::json::array());
       }},
      {{"save-new", "--to", where, "--json"}, SIGTERM, stoppedBy("SIGTERM")},
      {{"watch", "--to", where, "--interval", "0.5", "--json"},
       SIGINT,
       [](const nlohmann::json& document) {
         EXPECT_EQ(document, (nlohmann::json{{"event", "stopped"}}));
       }},
  };
  for (const Case& c : downloads) {
    SCOPED_TRACE(c.arguments[0]);
    ASSERT_TRUE(logger_->waitUntilFree(10.0)) << "the simulator still holds the last run";
    forgetErrors();
    auto kartsync = start(c.arguments);
    ASSERT_TRUE(waitForError("a_0001.xrz: 25% (")) << errors();
    kartsync->signal(c.signal);
    EXPECT_EQ(run(*kartsync), 128 + c.signal);
    c.check(lastDocument(*kartsync));
  }

  // Stopped while the logger keeps its answer to HELLO back.
  sim::SimOptions silent;
  silent.neverAnswerHello = true;
  startLogger(sim::generateSessions(1, 40), silent);
  const std::vector<Case> waits = {
      {{"list", "--json", "--timeout", "30"}, SIGINT, stoppedBy("SIGINT")},
      {{"diagnose", "--json", "--save", where, "--timeout", "30"},
       SIGTERM,
       [&](const nlohmann::json& document) {
         stoppedBy("SIGTERM")(document);
         EXPECT_EQ(document.at("passed"), false);
         ASSERT_FALSE(document.at("lines").empty());
         EXPECT_EQ(document.at("lines")[0], "Vellastra diagnose");
       }},
  };
  for (const Case& c : waits) {
    SCOPED_TRACE(c.arguments[0]);
    ASSERT_TRUE(logger_->waitUntilFree(10.0)) << "the simulator still holds the last run";
    const auto greetings = logger_->helloRequests();
    auto kartsync = start(c.arguments);
    for (auto until = std::chrono::steady_clock::now() + soon;
         logger_->helloRequests() == greetings && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(milliseconds(20));
    }
    ASSERT_GT(logger_->helloRequests(), greetings) << errors();
    kartsync->signal(c.signal);
    EXPECT_EQ(run(*kartsync), 128 + c.signal);
    EXPECT_EQ(kartsync->lines().size(), 1u) << kartsync->transcript();
    c.check(lastDocument(*kartsync));
  }
}

// A watch between visits ends on each stop signal with its last word; one
// started to outlive its terminal, as nohup starts it, watches on through
// SIGHUP.
TEST_F(KartsyncTest, WatchEndsOnEachStopSignalAndNohupKeepsItThroughAHangUp) {
  const std::string where = folder_.string();
  const std::vector<std::string> watchJson = {KARTSYNC_PATH, "watch", "--to",  where,
                                              "--interval",  "0.5",   "--json"};
  const auto event = [](const std::string& name) {
    return [name](const std::string& line) {
      const auto json = nlohmann::json::parse(line, nullptr, false);
      return json.is_object() && json.value("event", "") == name;
    };
  };
  for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(::sigabbrev_np(number));
    startLogger(sim::generateSessions(1, 37, {9000}));
    ChildProcess watch(watchJson, environment(), std::nullopt, errors_.string());
    ASSERT_TRUE(watch.waitForLine(event("visited"), soon)) << watch.transcript() << errors();
    watch.signal(number);
    EXPECT_TRUE(watch.waitForLine(event("stopped"), soon)) << watch.transcript();
    EXPECT_EQ(run(watch), 0) << errors();
  }

  startLogger(sim::generateSessions(1, 37, {9000}));
  std::vector<std::string> nohup = {"/bin/sh", "-c", "trap '' HUP; exec \"$0\" \"$@\""};
  nohup.insert(nohup.end(), watchJson.begin(), watchJson.end());
  ChildProcess watch(nohup, environment(), std::nullopt, errors_.string());
  ASSERT_TRUE(watch.waitForLine(event("visited"), soon)) << watch.transcript() << errors();
  watch.signal(SIGHUP);
  stopLogger();
  EXPECT_TRUE(watch.waitForLine(event("away"), soon)) << "still watching\n" << watch.transcript();
  watch.signal(SIGTERM);
  EXPECT_TRUE(watch.waitForLine(event("stopped"), soon)) << watch.transcript();
  EXPECT_EQ(run(watch), 0) << errors();
}

// Watching, it holds no new privileges and runs under the system call filter;
// with --no-sandbox it says that it runs unprotected.
TEST_F(KartsyncTest, WatchIsContainedOnceItWatchesUnlessToldNotTo) {
  startLogger(sim::generateSessions(1, 38, {9000}));
  ChildProcess watch({KARTSYNC_PATH, "watch", "--to", folder_.string(), "--json"}, environment(),
                     std::nullopt, errors_.string());
  ASSERT_TRUE(watch.waitForLine(
      [](const std::string& line) { return line.find("\"visited\"") != std::string::npos; }, soon))
      << watch.transcript() << errors();
  EXPECT_EQ(processStatus(watch.pid(), "NoNewPrivs"), "1");
  EXPECT_EQ(processStatus(watch.pid(), "Seccomp"), "2");
  EXPECT_EQ(namesIn(folder_).size(), 1u);

  watch.signal(SIGTERM);
  EXPECT_EQ(run(watch), 0) << errors();

  forgetErrors();
  auto unprotected = start({"--no-sandbox", "list"});
  EXPECT_EQ(run(*unprotected), 0) << errors();
  EXPECT_NE(errors().find("kartsync: running unprotected (--no-sandbox)"), std::string::npos)
      << errors();
}

TEST_F(KartsyncTest, SaveNewThenWatchSavesOnlyTheSessionThatCameWithTheLoggersReturn) {
  const auto all = sim::generateSessions(3, 25, {20000, 30000, 40000});
  startLogger({all[0], all[1]});
  const std::string where = folder_.string();

  auto saveNew = start({"save-new", "--to", where});
  ASSERT_EQ(run(*saveNew), 0) << saveNew->transcript() << errors();
  EXPECT_EQ(saveNew->lines().back(), "Saved 2 new sessions to " + where + ".");

  // One line per saved session on standard output; what the watch sees on
  // standard error.
  forgetErrors();
  auto watch = start({"watch", "--to", where, "--interval", "0.5"});
  EXPECT_TRUE(waitForError("Nothing new: every session is already in " + where + ".")) << errors();
  EXPECT_EQ(errorLines().at(0), "watching for a MyChron at 127.0.0.1; new sessions go to " + where);
  EXPECT_EQ(errorLines().at(1), "MyChron found at 127.0.0.1");

  // The kart goes out: the logger is gone; it comes back with a new session.
  stopLogger();
  EXPECT_TRUE(waitForError("MyChron at 127.0.0.1 is away; waiting for it to come back"))
      << errors();
  startLoggerAgain(all);
  EXPECT_EQ(watch->readLine(soon),
            "saved a_0003.xrz (39 KB) to " + (folder_ / "a_0003.xrz").string())
      << errors();
  EXPECT_TRUE(waitForError("Saved 1 new session to " + where + ".")) << errors();

  watch->signal(SIGTERM);
  auto status = watch->wait(soon);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_EQ(watch->readLine(soon), std::nullopt);
  EXPECT_EQ(watch->lines().size(), 1u) << watch->transcript();
  const auto notes = errorLines();
  EXPECT_EQ(notes.back(), "stopped");
  const std::vector<std::string> visit = {"MyChron found at 127.0.0.1",
                                          "downloading a_0003.xrz (39 KB)",
                                          "Saved 1 new session to " + where + "."};
  EXPECT_TRUE(inOrder(notes, visit)) << errors();
  EXPECT_EQ(namesIn(folder_), (std::vector<std::string>{"a_0001.xrz", "a_0002.xrz", "a_0003.xrz"}));
  for (const auto& f : all) EXPECT_EQ(readFile(folder_ / f.name), f.bytes) << f.name;
}

// A list without sizes cannot show that a session is saved already, so each
// return of the logger downloads every session again: the bytes are found in
// the folder and no copy is added, however often the logger comes back.
TEST_F(KartsyncTest, WatchKeepsOneFilePerSessionWhenTheListGivesNoSizes) {
  sim::SimOptions sizeless;
  sizeless.listWithoutSizes = true;
  startLogger(sim::generateSessions(2, 27, {20000, 30000}), sizeless);
  const std::string where = folder_.string();
  const std::string away = "MyChron at 127.0.0.1 is away";
  const std::string nothingNew = "Nothing new: every session is already in " + where + ".";

  auto watch = start({"watch", "--to", where, "--interval", "0.5"});
  ASSERT_TRUE(waitForError("Saved 2 new sessions to " + where + ".")) << errors();
  for (std::size_t restart = 1; restart <= 10; ++restart) {
    stopLogger();
    ASSERT_TRUE(waitForError(away, restart)) << restart << errors();
    startLoggerAgain(files_, sizeless);
    ASSERT_TRUE(waitForError(nothingNew, restart)) << restart << errors();
  }
  watch->signal(SIGTERM);
  ASSERT_TRUE(watch->wait(soon));
  while (watch->readLine(soon)) {
  }
  std::vector<std::string> expected;
  for (const auto& f : files_) {
    expected.push_back("saved " + f.name + " (" + humanBytes(std::int64_t(f.bytes.size())) +
                       ") to " + (folder_ / f.name).string());
  }
  for (int restart = 1; restart <= 10; ++restart) {
    for (const auto& f : files_) {
      expected.push_back(f.name + " was saved already: " + (folder_ / f.name).string() +
                         " has the same bytes");
    }
  }
  EXPECT_EQ(watch->lines(), expected);
  EXPECT_EQ(namesIn(folder_), (std::vector<std::string>{"a_0001.xrz", "a_0002.xrz"}));
  for (const auto& f : files_) EXPECT_EQ(readFile(folder_ / f.name), f.bytes) << f.name;
}

// A folder too full for a session (here: a file size limit of 1 KiB on the
// process, which fails as a full disk does) is told once and tried again only
// after its wait; no session is asked for meanwhile, let alone one per look.
TEST_F(KartsyncTest, WatchOnAFullFolderWaitsInsteadOfDownloadingAgainAndAgain) {
  startLogger(sim::generateSessions(1, 28, {20000}));
  const std::string where = folder_.string();
  fs::create_directories(folder_);
  // Writing past the limit raises SIGXFSZ, which would kill kartsync. An ignored signal stays
  // ignored across exec, so the write fails with "File too large" instead. exec keeps the process
  // id, so the SIGTERM below reaches kartsync and not a shell. The limit holds for the error file
  // too, so the messages have to stay within it.
  const std::string script = "trap '' XFSZ; ulimit -f 2; exec \"$0\" \"$@\"";
  // Built directly instead of with start(), because the program is the shell. The path after the
  // script becomes $0 and the rest $@, so no argument needs quoting.
  ChildProcess watch(
      {"/bin/sh", "-c", script, KARTSYNC_PATH, "watch", "--to", where, "--interval", "0.5"},
      environment(), std::nullopt, errors_.string());
  ASSERT_TRUE(waitForError("cannot save")) << errors();
  EXPECT_EQ(errorLines().back(),
            "cannot save into " + where +
                ": File too large; looking at it again in 5 s, then at growing waits of up to "
                "10 minutes");
  // Four more looks in the next two seconds, and not a word.
  const auto said = errorLines().size();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(errorLines().size(), said) << errors();
  // a_0001.xrz is not among the requests, so the trouble with the folder has to be found before
  // the session is fetched.
  EXPECT_EQ(logger_->fileRequests(), std::vector<std::string>{""});
  EXPECT_EQ(namesIn(folder_), std::vector<std::string>{});
  watch.signal(SIGTERM);
  EXPECT_TRUE(watch.wait(soon));
  while (watch.readLine(soon)) {
  }
  EXPECT_EQ(watch.lines(), std::vector<std::string>{});
}

// Whether a temporary file in `folder` holds `bytes` bytes within `soon`.
bool temporaryFileReaches(const fs::path& folder, std::uintmax_t bytes) {
  for (auto until = std::chrono::steady_clock::now() + soon;
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(milliseconds(20))) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      std::error_code error;
      if (entry.path().extension() == ".part" && fs::file_size(entry.path(), error) == bytes) {
        return true;
      }
    }
  }
  return false;
}

// A folder that another program keeps locked holds a save back, and Ctrl-C
// still ends the wait at once; nothing is saved when the folder is let go.
// The list gives no size, so the temporary file has its length only once the
// session has arrived and is written into it, just before the wait.
TEST_F(KartsyncTest, CtrlCEndsTheWaitForAFolderThatAnotherProgramHolds) {
  sim::SimOptions sizeless;
  sizeless.listWithoutSizes = true;
  startLogger(sim::generateSessions(1, 31, {20000}), sizeless);
  fs::create_directories(folder_);
  UniqueFd held(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);

  auto saveNew = start({"save-new", "--to", folder_.string()});
  ASSERT_TRUE(temporaryFileReaches(folder_, 20000)) << errors();
  saveNew->signal(SIGINT);
  const auto status = saveNew->wait(soon);
  held.reset();
  ASSERT_TRUE(status) << "still waiting for the folder after SIGINT";
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 128 + SIGINT);
  EXPECT_EQ(errorLines().back(), "stopped: a_0001.xrz was not saved");
  EXPECT_EQ(namesIn(folder_), std::vector<std::string>{});
}

// A session the logger lists but that cannot be fetched is passed over; the
// rest are saved, and the exit status says that not everything was.
TEST_F(KartsyncTest, SaveNewThatPassesOverASessionSavesTheRestAndFails) {
  auto files = sim::generateSessions(2, 26, {20000, 30000});
  // The simulator lists whatever name it is given, so this session appears in the list, but
  // kartsync has to pass it over as too long to ask for.
  files[1].name = "a_0002_a_name_too_long_to_ask.xrz";
  startLogger(files);
  const std::string where = folder_.string();

  auto saveNew = start({"save-new", "--to", where});
  EXPECT_EQ(run(*saveNew), 1) << saveNew->transcript() << errors();
  // The last line sums up both outcomes, with singular forms for one session.
  EXPECT_EQ(saveNew->lines().back(),
            "Saved 1 new session to " + where + ". 1 session could not be saved.");
  EXPECT_EQ(namesIn(folder_), std::vector<std::string>{"a_0001.xrz"});
}

// The report file holds exactly the lines printed before "Report saved to".
void expectReportAsPrinted(const ChildProcess& check, const fs::path& folder) {
  // The check needs a child that has been run to its end, since lines() holds just what was read.
  // The assertions return from this helper alone, so the calling test goes on after a failure.
  const auto& lines = check.lines();
  ASSERT_FALSE(lines.empty());
  // The name carries eight digits, a hyphen and six digits, as in
  // kartsync-diagnose-20300102-030405.txt; the group takes the full path.
  static const std::regex saved(R"(Report saved to (.*/kartsync-diagnose-\d{8}-\d{6}\.txt))");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(lines.back(), match, saved)) << lines.back();
  EXPECT_EQ(fs::path(match[1].str()).parent_path(), folder);
  std::string printed;
  // Leaves out the last line, which names the report and is not in it. Written as i + 1 < size so
  // that nothing is subtracted from an unsigned size.
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) printed += lines[i] + "\n";
  EXPECT_EQ(contents(match[1].str()), printed);
}

TEST_F(KartsyncTest, DiagnosePassesWithBothModels) {
  for (sim::Model model : {sim::Model::fiveS, sim::Model::five}) {
    SCOPED_TRACE(model == sim::Model::five ? "5" : "5S");
    sim::SimOptions options;
    options.model = model;
    startLogger(sim::generateSessions(2, 26, {9000, 30000}), options);
    // A folder per model, so that each report is looked for where its own run was told to put it.
    const fs::path reports = home_.path() / (model == sim::Model::five ? "five" : "fiveS");
    auto check = start({"diagnose", "--save", reports.string()});
    EXPECT_EQ(run(*check), 0) << check->transcript();
    const auto& lines = check->lines();
    // Guards the indexing below: the first two lines and the one before the last are read
    // directly.
    ASSERT_GE(lines.size(), 3u) << check->transcript();
    EXPECT_EQ(lines[0], "Vellastra diagnose");
    EXPECT_TRUE(lines[1].starts_with("kartsync 1.1.1, ")) << lines[1];
    // The result is the last line but one because the line naming the report follows it.
    EXPECT_EQ(lines[lines.size() - 2],
              "Result: everything Vellastra needs works with this MyChron.");
    expectReportAsPrinted(*check, reports);
  }
}

TEST_F(KartsyncTest, DiagnoseStopsAtTheConnectionWhenNothingListens) {
  LoopbackPort tcp;  // bound, not listening: connections are refused
  // Held for the whole test so that no other program can take the port and answer the keepalive
  // probe.
  LoopbackPort udp(SOCK_DGRAM);
  tcpPort_ = tcp.port();
  udpPort_ = udp.port();
  auto check = start({"diagnose"});
  EXPECT_EQ(run(*check), 1) << check->transcript();
  const auto& lines = check->lines();
  // The heading of the step includes the port number, so it has to be built from the one chosen
  // for this run.
  const std::string step = "3. Connection (TCP " + std::to_string(tcp.port()) + ")";
  const auto at = std::find(lines.begin(), lines.end(), step);
  ASSERT_NE(at, lines.end()) << check->transcript();
  // The verdict stands on the line right under the heading, so that line must exist before it is
  // read.
  ASSERT_NE(std::next(at), lines.end());
  EXPECT_TRUE(std::next(at)->starts_with("   FAIL ")) << *std::next(at);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2],
            "Result: stopped at step 3. The advice under that step says what to try next.");
  // By default the report goes beside the sessions.
  expectReportAsPrinted(*check, home_.path() / "Downloads" / "MyChron");
}

TEST_F(KartsyncTest, ALoggerErrorGivesItsMessageAndAdvice) {
  LoopbackPort tcp;
  LoopbackPort udp(SOCK_DGRAM);
  tcpPort_ = tcp.port();
  udpPort_ = udp.port();
  // One attempt, so no reconnect line is expected.
  auto list = start({"list"}, {{"KARTSYNC_ATTEMPTS", "1"}});
  EXPECT_EQ(run(*list), 1);
  EXPECT_EQ(list->lines(), std::vector<std::string>{});
  const std::string said = errors();
  const std::string message =
      "kartsync: 127.0.0.1 refused the connection on port " + std::to_string(tcp.port()) + ".";
  const auto at = said.find(message);
  ASSERT_NE(at, std::string::npos) << said;
  const auto advice = said.find("\nCheck this computer is joined to the MyChron's Wi-Fi", at);
  // Both searches start at the message. They agree only if the first line feed after it is the one
  // in front of the advice, so nothing may stand between the two.
  EXPECT_EQ(advice, said.find('\n', at)) << "the advice follows on the next line\n" << said;
  EXPECT_NE(said.find("For a step-by-step check, run `kartsync diagnose`.\n", at),
            std::string::npos)
      << said;
}

// The person reads the failure in their language; --json keeps the English,
// as the bridge's replies do.
TEST_F(KartsyncTest, ALoggerErrorIsShownInTheUsersLanguageAndItsJsonStaysEnglish) {
  LoopbackPort tcp;
  LoopbackPort udp(SOCK_DGRAM);
  tcpPort_ = tcp.port();
  udpPort_ = udp.port();
  const ChildProcess::Environment italian = {{"KARTSYNC_ATTEMPTS", "1"}, {"LANGUAGE", "it"}};
  auto list = start({"list"}, italian);
  EXPECT_EQ(run(*list), 1);
  const std::string said = errors();
  EXPECT_NE(said.find("kartsync: 127.0.0.1 ha rifiutato la connessione sulla porta " +
                      std::to_string(tcp.port()) + "."),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("\nControlla che questo computer sia collegato al Wi-Fi del MyChron"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("Per una verifica passo passo, esegui `kartsync diagnose`."),
            std::string::npos)
      << said;

  auto json = start({"list", "--json"}, italian);
  EXPECT_EQ(run(*json), 1);
  const std::string document = ::testing::PrintToString(json->lines());
  EXPECT_NE(document.find("refused the connection on port"), std::string::npos) << document;
  EXPECT_NE(document.find("Check this computer is joined"), std::string::npos) << document;
  EXPECT_EQ(document.find("rifiutato"), std::string::npos) << document;
}

// Without a logger on this computer's network (here: nothing listens on
// loopback) each retry is a line of its own when not on a terminal, as in a
// pipe or the journal, then comes the error and its advice; the options beat
// the variables.
TEST_F(KartsyncTest, WithoutALoggerEachRetryIsALineAndTheOptionsShortenThem) {
  LoopbackPort tcp;  // bound, not listening: connections are refused
  LoopbackPort udp(SOCK_DGRAM);
  tcpPort_ = tcp.port();
  udpPort_ = udp.port();
  const std::string refused =
      "kartsync: 127.0.0.1 refused the connection on port " + std::to_string(tcp.port()) + ".";

  auto list = start({"list"}, {{"KARTSYNC_ATTEMPTS", "3"}});
  EXPECT_EQ(run(*list), 1);
  auto said = errorLines();
  ASSERT_EQ(said.size(), 4u) << errors();
  EXPECT_EQ(said[0], "reconnecting, attempt 2 of 3, in 0.1 s");
  EXPECT_EQ(said[1], "reconnecting, attempt 3 of 3, in 0.1 s");
  EXPECT_TRUE(said[2].starts_with(refused)) << said[2];
  EXPECT_TRUE(said[3].starts_with("Check this computer is joined")) << said[3];

  // --attempts beats KARTSYNC_ATTEMPTS: one attempt, no retry.
  forgetErrors();
  auto once = start({"--attempts", "1", "list"}, {{"KARTSYNC_ATTEMPTS", "3"}});
  EXPECT_EQ(run(*once), 1);
  said = errorLines();
  ASSERT_EQ(said.size(), 2u) << errors();
  EXPECT_TRUE(said[0].starts_with(refused)) << said[0];

  // A logger that never answers HELLO: --timeout bounds each wait.
  sim::SimOptions silent;
  silent.neverAnswerHello = true;
  startLogger(sim::generateSessions(1, 31), silent);
  forgetErrors();
  auto quiet = start({"list", "--timeout=0.3", "--attempts=2"});
  EXPECT_EQ(run(*quiet), 1);
  said = errorLines();
  ASSERT_EQ(said.size(), 3u) << errors();
  EXPECT_EQ(said[0], "reconnecting, attempt 2 of 2, in 0.1 s");
  EXPECT_TRUE(said[1].starts_with("kartsync: ")) << said[1];
  logger_.reset();

  // --device and --keepalive-port beat a wrong KARTSYNC_DEVICE and keepalive port.
  startLogger(sim::generateSessions(2, 32));
  forgetErrors();
  auto found = start({"--device", "127.0.0.1:" + std::to_string(tcpPort_), "list",
                      "--keepalive-port=" + std::to_string(udpPort_), "--json"},
                     {{"KARTSYNC_DEVICE", "127.0.0.1:" + std::to_string(tcp.port())},
                      {"KARTSYNC_KEEPALIVE_PORT", std::to_string(udp.port())},
                      {"KARTSYNC_ATTEMPTS", "1"}});
  ASSERT_EQ(run(*found), 0) << errors();
  ASSERT_EQ(found->lines().size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(found->lines()[0]).at("sessions").size(), 2u);
}

// A variable that cannot be used is ignored with one line that says what
// stands instead, before kartsync goes on with the rest; one that an option
// stands in for is not read.
TEST_F(KartsyncTest, VariablesThatCannotBeUsedAreIgnoredWithAWarning) {
  startLogger(sim::generateSessions(1, 38));
  const std::string simulator = "127.0.0.1:" + std::to_string(tcpPort_);
  struct Case {
    std::vector<std::string> arguments;
    ChildProcess::Environment changes;
    std::vector<std::string> warnings;
  };
  const std::vector<Case> cases = {
      {{"list"},
       {{"KARTSYNC_TIMEOUT_MS", "soon"}},
       {"kartsync: ignoring KARTSYNC_TIMEOUT_MS=soon (not a number of milliseconds); using "
        "15000."}},
      // Said with -q too: it is something asked for that is not done.
      {{"-q", "list"},
       {{"KARTSYNC_ATTEMPTS", "many"}, {"KARTSYNC_RETRY_DELAY_MS", "-"}},
       {"kartsync: ignoring KARTSYNC_RETRY_DELAY_MS=- (not a number of milliseconds); using 1000.",
        "kartsync: ignoring KARTSYNC_ATTEMPTS=many (not a whole number greater than 0); using 8."}},
      {{"--device", simulator, "list"}, {{"KARTSYNC_DEVICE", "bogus"}}, {}},
      {{"list", "--attempts=2"}, {{"KARTSYNC_ATTEMPTS", "many"}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.changes.begin()->first);
    forgetErrors();
    auto list = start(c.arguments, c.changes);
    EXPECT_EQ(run(*list), 0) << errors();
    EXPECT_EQ(list->lines().size(), 2u) << list->transcript();
    EXPECT_EQ(errorLines(), c.warnings);
  }
}

// `arguments` as one word each for sh -c.
std::string shellWords(const std::vector<std::string>& arguments) {
  std::string line;
  for (const std::string& a : arguments) {
    std::string quoted = "'";
    // Inside single quotes the shell takes everything literally except the quote itself, so that
    // one closes the quoting, adds an escaped quote and opens it again: it's becomes 'it'\''s'. An
    // empty argument still yields '' and keeps its place.
    for (char c : a) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    line += (line.empty() ? "" : " ") + quoted + "'";
  }
  return line;
}

// On a terminal (script(1) gives kartsync one) each retry redraws one short
// line in place; the log's warnings stay out of it. A terminal that cannot
// clear a line (TERM=dumb, or no TERM) gets plain lines and no escapes.
TEST_F(KartsyncTest, OnATerminalARetryIsOneLineDrawnInPlace) {
  LoopbackPort tcp;
  LoopbackPort udp(SOCK_DGRAM);
  tcpPort_ = tcp.port();
  udpPort_ = udp.port();
  const auto onTerminal = [&](const std::vector<std::string>& arguments, const std::string& term) {
    std::vector<std::string> command = {KARTSYNC_PATH};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ChildProcess::Environment environment = this->environment();
    environment["KARTSYNC_ATTEMPTS"] = "3";
    environment["TERM"] = term;  // none when empty
    auto script = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/script", "-qec", shellWords(command), "/dev/null"},
        environment, std::nullopt, errors_.string());
    const int status = run(*script);
    return std::make_pair(status, script->transcript() + script->unfinished());
  };

  const auto [status, shown] = onTerminal({"list"}, "xterm-256color");
  EXPECT_EQ(status, 1) << shown;
  EXPECT_NE(shown.find("\r\033[Kreconnecting, attempt 2 of 3, in 0.1 s"), std::string::npos)
      << shown;
  EXPECT_NE(shown.find("\r\033[Kreconnecting, attempt 3 of 3, in 0.1 s\r\033[K"), std::string::npos)
      << "the line is taken away before the error\n"
      << shown;
  EXPECT_EQ(shown.find("WARNING"), std::string::npos) << shown;

  for (const std::string term : {"dumb", ""}) {
    SCOPED_TRACE("TERM=" + term);
    const auto [failed, plain] = onTerminal({"list"}, term);
    EXPECT_EQ(failed, 1) << plain;
    EXPECT_EQ(plain.find('\033'), std::string::npos) << plain;
    // script(1)'s terminal ends each line with a carriage return.
    EXPECT_NE(plain.find("reconnecting, attempt 2 of 3, in 0.1 s\r\n"
                         "reconnecting, attempt 3 of 3, in 0.1 s\r\n"),
              std::string::npos)
        << plain;
  }

  // A session's bytes are not for a terminal.
  const auto [refused, said] =
      onTerminal({"download", "a_0001.xrz", "--to", "-"}, "xterm-256color");
  EXPECT_EQ(refused, 2) << said;
  EXPECT_NE(said.find("standard output, which is a terminal here"), std::string::npos) << said;
}

// --json: one document per result on standard output, failures included,
// with the same exit status as without.
TEST_F(KartsyncTest, JsonOnEverySubcommand) {
  auto files = sim::generateSessions(3, 33, {20000, 30000, 40000});
  files[2].name = "a_0003_a_name_too_long_to_ask.xrz";
  startLogger(files);
  const std::string where = folder_.string();
  const auto only = [](ChildProcess& kartsync) {
    EXPECT_EQ(kartsync.lines().size(), 1u) << kartsync.transcript();
    return nlohmann::json::parse(kartsync.lines().at(0));
  };

  auto download = start({"download", "a_0002.xrz", "z_0009.xrz", "--to", where, "--json"});
  EXPECT_EQ(run(*download), 1);
  auto result = only(*download);
  EXPECT_EQ(result.at("folder"), where);
  ASSERT_EQ(result.at("saved").size(), 1u);
  EXPECT_EQ(result.at("saved")[0], (nlohmann::json{{"name", "a_0002.xrz"},
                                                   {"path", (folder_ / "a_0002.xrz").string()},
                                                   {"bytes", 30000},
                                                   {"listedBytes", 30000}}));
  ASSERT_EQ(result.at("passedOver").size(), 1u);
  EXPECT_EQ(result.at("passedOver")[0].at("name"), "z_0009.xrz");
  EXPECT_EQ(result.at("passedOver")[0].at("error"), "not-found");
  EXPECT_EQ(result.at("passedOver")[0].at("message"),
            "The MyChron has no session called z_0009.xrz.");
  EXPECT_FALSE(result.contains("error"));

  auto saveNew = start({"save-new", "--to", where, "--json"});
  EXPECT_EQ(run(*saveNew), 1) << "the long name is passed over";
  result = only(*saveNew);
  EXPECT_EQ(result.at("saved").size(), 1u);
  EXPECT_EQ(result.at("saved")[0].at("name"), "a_0001.xrz");
  EXPECT_EQ(result.at("alreadyThere"), 1);
  ASSERT_EQ(result.at("passedOver").size(), 1u);
  EXPECT_EQ(result.at("passedOver")[0].at("name"), "a_0003_a_name_too_long_to_ask.xrz");

  const fs::path reports = home_.path() / "reports";
  // The check tries each step once: a logger that has not yet seen the last
  // run's close would refuse it.
  ASSERT_TRUE(logger_->waitUntilFree(10.0)) << "the simulator still holds the last connection";
  auto check = start({"diagnose", "--save", reports.string(), "--json"});
  EXPECT_EQ(run(*check), 0);
  result = only(*check);
  EXPECT_EQ(result.at("passed"), true);
  EXPECT_FALSE(result.contains("stoppedAt"));
  const fs::path report = result.at("report").get<std::string>();
  EXPECT_EQ(report.parent_path(), reports);
  std::string printed;
  for (const auto& line : result.at("lines")) printed += line.get<std::string>() + "\n";
  EXPECT_EQ(contents(report), printed);

  // A watch: a line per event.
  forgetErrors();
  auto watch = start({"watch", "--to", where, "--interval", "0.5", "--json"});
  const auto next = [&] {
    const auto line = watch->readLine(soon);
    return line ? nlohmann::json::parse(*line) : nlohmann::json();
  };
  EXPECT_EQ(next(),
            (nlohmann::json{{"event", "watching"}, {"address", "127.0.0.1"}, {"folder", where}}));
  EXPECT_EQ(next(), (nlohmann::json{{"event", "found"}, {"address", "127.0.0.1"}}));
  const auto passed = next();
  EXPECT_EQ(passed.at("event"), "passedOver");
  EXPECT_EQ(passed.at("name"), "a_0003_a_name_too_long_to_ask.xrz");
  EXPECT_EQ(passed.at("error"), "name-too-long");
  EXPECT_EQ(next(), (nlohmann::json{{"event", "visited"},
                                    {"saved", 0},
                                    {"alreadyThere", 2},
                                    {"passedOver", 1},
                                    {"heldBack", 0},
                                    {"sizeDisagreements", nlohmann::json::array()}}));
  stopLogger();
  EXPECT_EQ(next(), (nlohmann::json{{"event", "away"}, {"address", "127.0.0.1"}}));
  watch->signal(SIGTERM);
  EXPECT_EQ(next(), (nlohmann::json{{"event", "stopped"}}));
  EXPECT_EQ(run(*watch), 0);

  // Without the logger: the bridge's error body.
  auto list = start({"list", "--json", "--attempts", "1"});
  EXPECT_EQ(run(*list), 1);
  result = only(*list);
  EXPECT_EQ(result.at("error"), "unreachable");
  EXPECT_TRUE(result.at("message").get<std::string>().starts_with("127.0.0.1 refused")) << result;
  EXPECT_TRUE(result.contains("advice"));

  auto failed = start({"save-new", "--to", where, "--json", "--attempts", "1"});
  EXPECT_EQ(run(*failed), 1);
  result = only(*failed);
  EXPECT_EQ(result.at("error"), "unreachable");
  EXPECT_EQ(result.at("saved"), nlohmann::json::array());
}

// --to - is the session itself on standard output; a folder that cannot be
// made is named in a sentence with the reason.
TEST_F(KartsyncTest, ToStandardOutputAndFolderErrors) {
  startLogger(sim::generateSessions(2, 34, {70000, 20000}));
  auto piped = start({"download", "a_0001.xrz", "--to", "-"});
  ASSERT_EQ(run(*piped), 0) << errors();
  // readLine cuts the bytes at line feeds, transcript() puts them back and unfinished() holds the
  // rest: "ab\ncd" is split into "ab" and "cd" and joined again. Any addition to standard output
  // would show as a difference.
  EXPECT_EQ(piped->transcript() + piped->unfinished(), text(file("a_0001.xrz").bytes));
  // The dash must not be taken for a file name; the child runs in the test's own directory, so
  // such a file would appear here.
  EXPECT_FALSE(fs::exists("-"));
  EXPECT_NE(errors().find("downloading a_0001.xrz (68 KB)"), std::string::npos) << errors();

  forgetErrors();
  // With one attempt, a logger that has not yet seen the first run's close
  // would refuse this one.
  ASSERT_TRUE(logger_->waitUntilFree(10.0)) << "the simulator still holds the first connection";
  auto missing = start({"download", "z_0009.xrz", "--to", "-", "--attempts", "1"});
  EXPECT_EQ(run(*missing), 1);
  // Standard output must stay empty on failure, since whoever reads it would take any text for
  // session data.
  EXPECT_EQ(missing->transcript() + missing->unfinished(), "");
  EXPECT_TRUE(errors().starts_with("kartsync: The MyChron has no session called z_0009.xrz.\n"))
      << errors();

  // A plain file where a parent folder is needed makes the creation fail whatever the user's
  // permissions are.
  const fs::path blocked = home_.path() / "a-file";
  std::ofstream(blocked) << "not a folder";
  const std::string nowhere = (blocked / "sessions").string();
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"save-new", "--to", nowhere},
        std::vector<std::string>{"download", "a_0002.xrz", "--to", nowhere}}) {
    SCOPED_TRACE(arguments[0]);
    forgetErrors();
    auto kartsync = start(arguments);
    EXPECT_EQ(run(*kartsync), 1);
    EXPECT_EQ(errorLines().back(),
              "kartsync: Could not create the folder " + nowhere + ": Not a directory.")
        << errors();
    // The text of the library's exception must not reach the user beside the sentence above.
    EXPECT_EQ(errors().find("filesystem error"), std::string::npos) << errors();
  }
  auto json = start({"save-new", "--to", nowhere, "--json"});
  EXPECT_EQ(run(*json), 1);
  ASSERT_EQ(json->lines().size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(json->lines()[0]).at("error"), "folder");
}

// Output that did not arrive is a failure of its own: one sentence on
// standard error and exit status 1, however well the rest went. What did
// arrive is not added to after the failure, and what was saved is whole.
TEST_F(KartsyncTest, OutputThatDidNotArriveIsAFailure) {
  startLogger(sim::generateSessions(12, 36, {9000, 12000}));
  const fs::path cut = home_.path() / "list.json";
  const fs::path full = home_.path() / "into-full";
  const fs::path closed = home_.path() / "with-output-closed";
  const std::string toFile = "trap '' XFSZ; ulimit -f 2; exec \"$0\" \"$@\" > " +
                             shellWords({cut.string()});  // 1 KiB, then "File too large"
  const std::string toFull = "exec \"$0\" \"$@\" > /dev/full";
  const std::string withoutOutput = "exec \"$0\" \"$@\" >&-";
  struct Case {
    const char* what;
    std::string shell;  // runs kartsync with its standard output sent elsewhere
    std::vector<std::string> arguments;
    std::string reason;  // of the lost output; empty when nothing was written
    std::function<void()> check;
  };
  const std::vector<Case> cases = {
      {"list --json into a file on a nearly full disk",
       toFile,
       {"list", "--json"},
       "File too large",
       [&] {
         EXPECT_EQ(fs::file_size(cut), 1024u);
         EXPECT_TRUE(contents(cut).starts_with("{\"sessions\":[")) << contents(cut);
       }},
      {"list into /dev/full", toFull, {"list"}, "No space left on device", {}},
      {"list with standard output closed", withoutOutput, {"list"}, "Bad file descriptor", {}},
      {"save-new --json into /dev/full",
       toFull,
       {"save-new", "--to", full.string(), "--json"},
       "No space left on device",
       [&] {
         for (const auto& f : files_) EXPECT_EQ(readFile(full / f.name), f.bytes) << f.name;
       }},
      // No file or socket opened meanwhile takes the closed output's place:
      // the lines meant for it once went into the logger's connection.
      {"save-new with standard output closed",
       withoutOutput,
       {"save-new", "--to", closed.string()},
       "Bad file descriptor",
       [&] {
         EXPECT_EQ(errors().find("reconnecting"), std::string::npos) << errors();
         EXPECT_EQ(namesIn(closed).size(), files_.size());
         for (const auto& f : files_) EXPECT_EQ(readFile(closed / f.name), f.bytes) << f.name;
       }},
      {"download --to - into /dev/full",
       toFull,
       {"download", "a_0001.xrz", "--to", "-"},
       "No space left on device",
       {}},
      {"--help into /dev/full", toFull, {"--help"}, "No space left on device", {}},
      // Nothing was written: the logger's answer is the one failure.
      {"a missing session for --to - into /dev/full",
       toFull,
       {"download", "z_0009.xrz", "--to", "-"},
       "",
       [&] {
         EXPECT_TRUE(
             errors().starts_with("kartsync: The MyChron has no session called z_0009.xrz.\n"))
             << errors();
       }},
  };
  const std::string lost = "kartsync: could not write to standard output: ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(logger_->waitUntilFree(10.0)) << "the simulator still holds the last run";
    forgetErrors();
    std::vector<std::string> command = {"/bin/sh", "-c", c.shell, KARTSYNC_PATH};
    command.insert(command.end(), c.arguments.begin(), c.arguments.end());
    ChildProcess kartsync(command, environment(), std::nullopt, errors_.string());
    EXPECT_EQ(run(kartsync), 1) << errors();
    EXPECT_EQ(errorsStartingWith(lost), c.reason.empty() ? 0u : 1u) << errors();
    if (!c.reason.empty() && !errorLines().empty()) {
      EXPECT_EQ(errorLines().back(), lost + c.reason + ".") << errors();
    }
    if (c.check) c.check();
  }
}

TEST_F(KartsyncTest, CommandLine) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::optional<std::string> firstLine;  // on standard output
    std::string error;                     // on standard error
  };
  const std::vector<Case> cases = {
      {{"--version"}, 0, "1.1.1", ""},
      {{"--help"}, 0, "Usage: kartsync [-q|-v] [logger options] <subcommand> [options]", ""},
      {{"watch", "--help"},
       0,
       "Usage: kartsync watch [--to DIR] [--interval SECONDS] [--join] [--json]",
       ""},
      {{"help", "diagnose"}, 0, "Usage: kartsync diagnose [--save DIR] [--json]", ""},
      {{},
       2,
       std::nullopt,
       "kartsync: no subcommand given\nRun 'kartsync --help' for what it takes.\n"},
      {{"fetch"}, 2, std::nullopt, "kartsync: unknown subcommand 'fetch'\n"},
      {{"dowload"},
       2,
       std::nullopt,
       "kartsync: unknown subcommand 'dowload' (did you mean download?)\n"},
      {{"-qv", "--version"}, 0, "1.1.1", ""},
      // Asked for JSON, a usage error is JSON too, on standard output.
      {{"list", "--all", "--json"},
       2,
       R"({"advice":"Run 'kartsync list --help' for what it takes.","error":"usage",)"
       R"("message":"kartsync list: no option --all"})",
       ""},
      {{"list", "--all"},
       2,
       std::nullopt,
       "kartsync list: no option --all\nRun 'kartsync list --help' for what it takes.\n"},
      {{"download", "--to", "x"},
       2,
       std::nullopt,
       "kartsync download: needs the name of at least one session\n"},
      {{"download", "a_0001.xrz", "a_0002.xrz", "--to", "-"},
       2,
       std::nullopt,
       "kartsync download: --to - writes one session to standard output, but 2 were named\n"},
      {{"save-new", "--to", "-"},
       2,
       std::nullopt,
       "kartsync save-new: --to - writes one session to standard output; save-new needs a "
       "folder\n"},
      {{"--attempts", "0", "list"},
       2,
       std::nullopt,
       "kartsync: --attempts needs a whole number greater than 0, not '0'\n"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.arguments) shown += "[" + a + "] ";
    std::filesystem::remove(errors_);
    auto kartsync = start(c.arguments);
    EXPECT_EQ(kartsync->readLine(soon), c.firstLine) << shown;
    EXPECT_EQ(run(*kartsync), c.status) << shown;
    EXPECT_TRUE(errors().starts_with(c.error)) << shown << errors();
  }
}

}  // namespace
}  // namespace vellastra::testing
