#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base/text.h"
#include "core/link/loopback_ports_testing.h"
#include "core/sessions/session_info.h"
#include "e2e/child_process_testing.h"
#include "e2e/e2e_testing.h"
#include "sim/quiet_simulator_testing.h"
#include "sim/session_generator.h"
#include "sim/simulator.h"

namespace vellastra::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

std::string contents(const fs::path& path) { return text(readFile(path)); }

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The body of GET `path` from a bridge that is starting up on `port`; empty
// when it did not answer in time.
std::string bodyOnceServing(std::uint16_t port, const std::string& path) {
  for (auto until = std::chrono::steady_clock::now() + soon;
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(milliseconds(50))) {
    if (std::string answer = body(pageGet(port, path)); !answer.empty()) return answer;
  }
  return {};
}

// `kartsync` against a simulated logger on loopback.
class KartsyncTest : public ::testing::Test {
 protected:
  void startLogger(std::vector<sim::SimFile> files, sim::SimOptions options = {}) {
    files_ = files;
    logger_ = sim::startQuietSimulator(std::move(files), std::move(options));
    tcpPort_ = logger_->tcpPort();
    udpPort_ = logger_->udpPort();
  }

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

  std::unique_ptr<ChildProcess> start(std::vector<std::string> arguments,
                                      const ChildProcess::Environment& changes = {}) {
    arguments.insert(arguments.begin(), KARTSYNC_PATH);
    ChildProcess::Environment environment = this->environment();
    for (const auto& [name, value] : changes) environment[name] = value;
    return std::make_unique<ChildProcess>(arguments, environment, std::nullopt, errors_.string());
  }

  // Runs kartsync to its end: its exit status, with every line it printed read.
  int run(ChildProcess& kartsync) {
    while (kartsync.readLine(soon)) {
    }
    auto status = kartsync.wait(soon);
    if (!status || !WIFEXITED(*status)) return -1;
    return WEXITSTATUS(*status);
  }

  std::string errors() const { return fs::exists(errors_) ? contents(errors_) : ""; }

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
  std::uint16_t tcpPort_ = 1, udpPort_ = 1;
};

TEST_F(KartsyncTest, ListShowsTheLoggersSessionsAsATableAndAsTheBridgesJson) {
  startLogger(sim::generateSessions(4, 21, {9000, 300000, 2000000, 40000}));

  auto table = start({"list"});
  ASSERT_EQ(run(*table), 0) << errors();
  const auto& lines = table->lines();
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
      EXPECT_EQ(row.substr(heading.find(column), cell.size()), cell) << row;
    }
    const std::string laps = std::to_string(*f.laps);
    EXPECT_EQ(row.substr(heading.find("LAPS") + 4 - laps.size(), laps.size()), laps) << row;
    EXPECT_TRUE(row.ends_with("  " + humanBytes(std::int64_t(f.bytes.size())))) << row;
  }

  auto json = start({"list", "--json"});
  ASSERT_EQ(run(*json), 0) << errors();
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
    EXPECT_EQ(info.championship,
              f.championship.empty() ? std::nullopt : std::optional<std::string>(f.championship));
  }

  // The bridge of `kartsync serve` sends the very same text.
  const std::uint16_t port = freeLoopbackPort();
  auto serve = start({"serve", "--port", std::to_string(port)});
  EXPECT_EQ(bodyOnceServing(port, "/sessions"), json->lines()[0]);
}

TEST_F(KartsyncTest, ServeAnswersAsTheCommandLineBridge) {
  startLogger(sim::generateSessions(1, 22));
  const std::uint16_t port = freeLoopbackPort();
  auto serve = start({"serve", "--port", std::to_string(port)});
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
  // Not a terminal: plain lines, no status line drawn in place.
  EXPECT_EQ(first->transcript().find('\r'), std::string::npos);
  EXPECT_NE(
      std::find(first->lines().begin(), first->lines().end(), "downloading a_0003.xrz (78 KB)"),
      first->lines().end())
      << first->transcript();

  const auto before = fs::last_write_time(folder_ / "a_0001.xrz");
  auto again = start({"download", "a_0001.xrz", "--to", where});
  ASSERT_EQ(run(*again), 0) << again->transcript() << errors();
  EXPECT_EQ(namesIn(folder_),
            (std::vector<std::string>{"a_0001 (2).xrz", "a_0001.xrz", "a_0003.xrz"}));
  EXPECT_EQ(readFile(folder_ / "a_0001 (2).xrz"), file("a_0001.xrz").bytes);
  EXPECT_EQ(readFile(folder_ / "a_0001.xrz"), file("a_0001.xrz").bytes);
  EXPECT_EQ(fs::last_write_time(folder_ / "a_0001.xrz"), before);

  // A name the logger does not have is reported; the others are still saved.
  auto missing = start({"download", "z_0009.xrz", "a_0002.xrz", "--to", where});
  EXPECT_EQ(run(*missing), 1);
  EXPECT_EQ(missing->lines().front(),
            "skipped z_0009.xrz: The MyChron has no session called z_0009.xrz.");
  EXPECT_EQ(readFile(folder_ / "a_0002.xrz"), file("a_0002.xrz").bytes);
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
  EXPECT_FALSE(fs::exists(home_.path() / "Downloads"));
}

TEST_F(KartsyncTest, InterruptedDownloadLeavesNothingUnderTheSessionsName) {
  sim::SimOptions options;
  options.rateLimit = 200000;  // four seconds for the file
  startLogger(sim::generateSessions(1, 24, {800000}), options);

  auto download = start({"download", "a_0001.xrz", "--to", folder_.string()});
  ASSERT_TRUE(download->waitForPrefix("a_0001.xrz: 25% (", soon))
      << download->transcript() << errors();
  download->signal(SIGINT);
  auto status = download->wait(soon);
  ASSERT_TRUE(status);
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 128 + SIGINT);
  EXPECT_EQ(download->readLine(soon), "stopped: a_0001.xrz was not saved");
  EXPECT_EQ(namesIn(folder_), std::vector<std::string>{}) << "no file, partial or temporary";
  const auto requests = logger_->dataRequests();
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(logger_->dataRequests(), requests) << "the logger work has stopped";
}

TEST_F(KartsyncTest, SaveNewThenWatchSavesOnlyTheSessionThatCameWithTheLoggersReturn) {
  const auto all = sim::generateSessions(3, 25, {20000, 30000, 40000});
  startLogger({all[0], all[1]});
  const std::string where = folder_.string();

  auto saveNew = start({"save-new", "--to", where});
  ASSERT_EQ(run(*saveNew), 0) << saveNew->transcript() << errors();
  EXPECT_EQ(saveNew->lines().back(), "Saved 2 new sessions to " + where + ".");

  auto watch = start({"watch", "--to", where, "--interval", "0.1"});
  EXPECT_EQ(watch->readLine(soon),
            "watching for a MyChron at 127.0.0.1; new sessions go to " + where);
  EXPECT_EQ(watch->readLine(soon), "MyChron found at 127.0.0.1");
  EXPECT_EQ(watch->readLine(soon), "Nothing new: every session is already in " + where + ".");

  // The kart goes out: the logger is gone; it comes back with a new session.
  sim::SimOptions samePorts;
  samePorts.tcpPort = tcpPort_;
  samePorts.udpPort = udpPort_;
  logger_.reset();
  EXPECT_EQ(watch->readLine(soon), "MyChron at 127.0.0.1 is away; waiting for it to come back")
      << watch->transcript() << errors();
  startLogger(all, samePorts);
  EXPECT_EQ(watch->readLine(soon), "MyChron found at 127.0.0.1");
  EXPECT_EQ(watch->readLine(soon), "downloading a_0003.xrz (39 KB)");
  EXPECT_EQ(watch->waitForPrefix("saved ", soon),
            "saved a_0003.xrz (39 KB) to " + (folder_ / "a_0003.xrz").string());
  EXPECT_EQ(watch->readLine(soon), "Saved 1 new session to " + where + ".");

  watch->signal(SIGTERM);
  EXPECT_EQ(watch->readLine(soon), "stopped");
  auto status = watch->wait(soon);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_EQ(namesIn(folder_), (std::vector<std::string>{"a_0001.xrz", "a_0002.xrz", "a_0003.xrz"}));
  for (const auto& f : all) EXPECT_EQ(readFile(folder_ / f.name), f.bytes) << f.name;
}

// A session the logger lists but that cannot be fetched is passed over; the
// rest are saved, and the exit status says that not everything was.
TEST_F(KartsyncTest, SaveNewThatPassesOverASessionSavesTheRestAndFails) {
  auto files = sim::generateSessions(2, 26, {20000, 30000});
  files[1].name = "a_0002_a_name_too_long_to_ask.xrz";
  startLogger(files);
  const std::string where = folder_.string();

  auto saveNew = start({"save-new", "--to", where});
  EXPECT_EQ(run(*saveNew), 1) << saveNew->transcript() << errors();
  EXPECT_EQ(saveNew->lines().back(),
            "Saved 1 new session to " + where + ". 1 session could not be saved.");
  EXPECT_EQ(namesIn(folder_), std::vector<std::string>{"a_0001.xrz"});
}

// The report file holds exactly the lines printed before "Report saved to".
void expectReportAsPrinted(const ChildProcess& check, const fs::path& folder) {
  const auto& lines = check.lines();
  ASSERT_FALSE(lines.empty());
  static const std::regex saved(R"(Report saved to (.*/kartsync-diagnose-\d{8}-\d{6}\.txt))");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(lines.back(), match, saved)) << lines.back();
  EXPECT_EQ(fs::path(match[1].str()).parent_path(), folder);
  std::string printed;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) printed += lines[i] + "\n";
  EXPECT_EQ(contents(match[1].str()), printed);
}

TEST_F(KartsyncTest, DiagnosePassesWithBothModels) {
  for (sim::Model model : {sim::Model::fiveS, sim::Model::five}) {
    SCOPED_TRACE(model == sim::Model::five ? "5" : "5S");
    sim::SimOptions options;
    options.model = model;
    startLogger(sim::generateSessions(2, 26, {9000, 30000}), options);
    const fs::path reports = home_.path() / (model == sim::Model::five ? "five" : "fiveS");
    auto check = start({"diagnose", "--save", reports.string()});
    EXPECT_EQ(run(*check), 0) << check->transcript();
    const auto& lines = check->lines();
    ASSERT_GE(lines.size(), 3u) << check->transcript();
    EXPECT_EQ(lines[0], "Vellastra diagnose");
    EXPECT_TRUE(lines[1].starts_with("kartsync 1.1.1, ")) << lines[1];
    EXPECT_EQ(lines[lines.size() - 2],
              "Result: everything Vellastra needs works with this MyChron.");
    expectReportAsPrinted(*check, reports);
  }
}

TEST_F(KartsyncTest, DiagnoseStopsAtTheConnectionWhenNothingListens) {
  LoopbackPort tcp;  // bound, not listening: connections are refused
  LoopbackPort udp(SOCK_DGRAM);
  tcpPort_ = tcp.port();
  udpPort_ = udp.port();
  auto check = start({"diagnose"});
  EXPECT_EQ(run(*check), 1) << check->transcript();
  const auto& lines = check->lines();
  const std::string step = "3. Connection (TCP " + std::to_string(tcp.port()) + ")";
  const auto at = std::find(lines.begin(), lines.end(), step);
  ASSERT_NE(at, lines.end()) << check->transcript();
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
  auto list = start({"list"}, {{"KARTSYNC_ATTEMPTS", "1"}});
  EXPECT_EQ(run(*list), 1);
  EXPECT_EQ(list->lines(), std::vector<std::string>{});
  const std::string said = errors();
  const std::string message =
      "kartsync: 127.0.0.1 refused the connection on port " + std::to_string(tcp.port()) + ".";
  const auto at = said.find(message);
  ASSERT_NE(at, std::string::npos) << said;
  const auto advice = said.find("\nCheck this computer is joined to the MyChron's Wi-Fi", at);
  EXPECT_EQ(advice, said.find('\n', at)) << "the advice follows on the next line\n" << said;
  EXPECT_NE(said.find("For a step-by-step check, run `kartsync diagnose`.\n", at),
            std::string::npos)
      << said;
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
      {{"--help"}, 0, "Usage: kartsync [-v] <subcommand> [options]", ""},
      {{"watch", "--help"}, 0, "Usage: kartsync watch [--to DIR] [--interval SECONDS]", ""},
      {{"help", "diagnose"}, 0, "Usage: kartsync diagnose [--save DIR]", ""},
      {{},
       2,
       std::nullopt,
       "kartsync: no subcommand given\nRun 'kartsync --help' for what it takes.\n"},
      {{"fetch"}, 2, std::nullopt, "kartsync: unknown subcommand 'fetch'\n"},
      {{"list", "--all"},
       2,
       std::nullopt,
       "kartsync list: no option --all\nRun 'kartsync list --help' for what it takes.\n"},
      {{"download", "--to", "x"},
       2,
       std::nullopt,
       "kartsync download: needs the name of at least one session\n"},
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
