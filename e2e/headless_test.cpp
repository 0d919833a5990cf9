#include <signal.h>
#include <sys/wait.h>

#include <cstring>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/link/link_config.h"
#include "core/link/loopback_ports_testing.h"
#include "e2e/child_process_testing.h"
#include "e2e/e2e_testing.h"
#include "sim/quiet_simulator_testing.h"
#include "sim/session_generator.h"
#include "sim/simulator.h"

namespace vellastra::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// `vellastra --headless` against a simulated logger on loopback.
class HeadlessTest : public ::testing::Test {
 protected:
  void startLogger(std::vector<sim::SimFile> files, sim::SimOptions options = {}) {
    // This copy has to come before the move on the next line; the tests compare served and saved
    // bytes with it.
    files_ = files;
    logger_ = sim::startQuietSimulator(std::move(files), std::move(options));
  }

  // With no logger started, both ports fall back to 1 on loopback, so the agent still has an
  // explicit address. The empty XDG_CONFIG_HOME makes ChildProcess drop the variable, which keeps
  // the developer's own configuration out and lets a test put files under .config in the scratch
  // home.
  ChildProcess::Environment environment() const {
    return {
        {"KARTSYNC_DEVICE", "127.0.0.1:" + std::to_string(logger_ ? logger_->tcpPort() : 1)},
        {"KARTSYNC_KEEPALIVE_PORT", std::to_string(logger_ ? logger_->udpPort() : 1)},
        {"KARTSYNC_TIMEOUT_MS", "3000"},
        {"KARTSYNC_RETRY_DELAY_MS", "50"},
        {"HOME", home_.path().string()},
        {"XDG_CONFIG_HOME", ""},
    };
  }

  // The options follow --port, and the logger's ports are read at the moment of the call, so
  // startLogger has to run before this. With a directory, the child changes into it before exec,
  // so a relative agent path would be looked up from there.
  std::unique_ptr<ChildProcess> startAgent(
      std::vector<std::string> options = {},
      const std::optional<std::string>& directory = std::nullopt) {
    std::vector<std::string> arguments = {VELLASTRA_AGENT_PATH, "--headless", "--port",
                                          std::to_string(port_)};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return std::make_unique<ChildProcess>(arguments, environment(), directory);
  }

  std::string readyLine() const { return "ready: http://127.0.0.1:" + std::to_string(port_); }

  // Chosen once per test, so successive agents in one test share it and must not overlap. A test
  // that wants another port has to change it before startAgent, which copies it into the
  // arguments.
  std::uint16_t port_ = freeLoopbackPort();
  ScratchFolder home_{"e2e-home"};
  std::vector<sim::SimFile> files_;
  std::unique_ptr<sim::Simulator> logger_;
};

TEST_F(HeadlessTest, FindsBothModels) {
  struct Case {
    sim::Model model;
    const char* name;
  };
  // The 5S answers the keepalive probe; the 5 is found through the greeting.
  for (auto [model, name] : {Case{sim::Model::fiveS, "5S"}, Case{sim::Model::five, "5"}}) {
    sim::SimOptions options;
    options.model = model;
    // On the second pass the new simulator is started before the assignment destroys the old one,
    // so for a moment both exist and they could not share a fixed port.
    startLogger(sim::generateSessions(2, 1), options);
    auto agent = startAgent();
    // readLine takes the very next line, so this also demands that nothing is printed before the
    // ready line. The wait after it may skip other states on the way to the found one.
    EXPECT_EQ(agent->readLine(soon), readyLine()) << name;
    EXPECT_EQ(agent->waitForPrefix("state: found: ", soon),
              "state: found: MyChron found at 127.0.0.1")
        << name << "\n"
        << agent->transcript();
    agent->kill();
  }
}

// Once the bridge listens the agent holds no new privileges and runs under
// the system call filter (2: a filter, not the strict mode); with
// --no-sandbox it says that it runs unprotected.
TEST_F(HeadlessTest, ContainedOnceItServesUnlessToldNotTo) {
  startLogger(sim::generateSessions(1, 2));
  auto agent = startAgent();
  ASSERT_EQ(agent->readLine(soon), readyLine());
  EXPECT_EQ(processStatus(agent->pid(), "NoNewPrivs"), "1");
  EXPECT_EQ(processStatus(agent->pid(), "Seccomp"), "2");
  agent->kill();

  const fs::path errors = home_.path() / "errors.txt";
  ChildProcess unprotected(
      {VELLASTRA_AGENT_PATH, "--headless", "--port", std::to_string(port_), "--no-sandbox"},
      environment(), std::nullopt, errors.string());
  ASSERT_EQ(unprotected.readLine(soon), readyLine());
  EXPECT_EQ(processStatus(unprotected.pid(), "Seccomp"), "0");
  EXPECT_NE(text(readFile(errors)).find("vellastra: running unprotected (--no-sandbox)"),
            std::string::npos)
      << text(readFile(errors));
}

// The tray application is a module that only application mode loads; a
// headless agent that has found its logger has no Qt library in its memory.
TEST_F(HeadlessTest, MapsNoQtLibrary) {
  startLogger(sim::generateSessions(1, 1));
  auto agent = startAgent();
  // The maps are worth reading only once the agent has done its real work; a library loaded later
  // than this line would go unnoticed.
  ASSERT_TRUE(agent->waitForPrefix("state: found: ", soon)) << agent->transcript();
  std::ifstream maps("/proc/" + std::to_string(agent->pid()) + "/maps");
  std::vector<std::string> qt;
  // Proof that the file was read at all: an empty or unreadable maps file would also hold no Qt
  // line and would pass the check below without meaning anything.
  bool libc = false;
  for (std::string line; std::getline(maps, line);) {
    libc = libc || line.find("/libc.so") != std::string::npos;
    if (line.find("libQt") != std::string::npos ||
        line.find("vellastra-tray") != std::string::npos) {
      qt.push_back(line);
    }
  }
  EXPECT_TRUE(libc) << "the agent's maps were not read";
  // The message after << is evaluated only when the check fails, so front() is not called on an
  // empty vector.
  EXPECT_TRUE(qt.empty()) << qt.front();
  agent->kill();
}

TEST_F(HeadlessTest, StopSignalWhileIdleDoesNothingVisible) {
  startLogger(sim::generateSessions(1, 2));
  auto agent = startAgent();
  ASSERT_TRUE(agent->waitForPrefix("state: found: ", soon)) << agent->transcript();
  agent->signal(SIGUSR1);
  // Nothing comes back both when the half second passes in silence and when the output ends. The
  // running() check below tells the two apart: an unhandled SIGUSR1 would have ended the process.
  EXPECT_EQ(agent->readLine(milliseconds(500)), std::nullopt);
  EXPECT_TRUE(agent->running());
}

// Closing the agent's terminal (SIGHUP) ends it as Ctrl-C and SIGTERM do:
// at once, by the signal's default action.
TEST_F(HeadlessTest, EachStopSignalEndsTheAgent) {
  startLogger(sim::generateSessions(1, 2));
  for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(::sigabbrev_np(number));
    auto agent = startAgent();
    ASSERT_TRUE(agent->waitForPrefix("state: found: ", soon)) << agent->transcript();
    agent->signal(number);
    const auto status = agent->wait(soon);
    ASSERT_TRUE(status) << "still running";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == number) << *status;
  }
}

std::optional<int> downloadPercent(const std::string& line) {
  static const std::regex going(R"(state: downloading (\d+)%: Downloading a_0001\.xrz: \1%)");
  std::smatch match;
  if (!std::regex_match(line, match, going)) return std::nullopt;
  return std::stoi(match[1]);
}

// Reads lines until `count` download lines with rising percentages came.
bool seeRisingProgress(ChildProcess& agent, int count) {
  int seen = 0;
  int last = -1;
  return agent
      .waitForLine(
          [&](const std::string& line) {
            auto percent = downloadPercent(line);
            if (percent && *percent > last) {
              last = *percent;
              ++seen;
            }
            return seen >= count;
          },
          soon)
      .has_value();
}

TEST_F(HeadlessTest, DownloadShowsItsProgress) {
  sim::SimOptions options;
  options.rateLimit = 400000;  // about 1.5 s for the file
  startLogger(sim::generateSessions(1, 3, {600000}), options);
  auto agent = startAgent();
  ASSERT_TRUE(agent->waitForPrefix("state: found: ", soon)) << agent->transcript();

  // pageGet blocks until the bridge closes the connection, so it needs its own thread while this
  // one reads the progress lines.
  auto reply =
      std::async(std::launch::async, [&] { return pageGet(port_, "/sessions/a_0001.xrz"); });
  EXPECT_TRUE(seeRisingProgress(*agent, 3)) << agent->transcript();
  std::string answer = reply.get();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer.substr(0, 200);
  EXPECT_EQ(body(answer), text(files_[0].bytes));
  // The found line from before the download was consumed above, so this one must have been printed
  // after the third progress line: the agent went back to its resting state.
  EXPECT_EQ(agent->waitForPrefix("state: found: ", soon),
            "state: found: MyChron found at 127.0.0.1")
      << agent->transcript();
}

TEST_F(HeadlessTest, StopSignalStopsTheDownload) {
  sim::SimOptions options;
  options.rateLimit = 100000;  // several seconds for the file
  startLogger(sim::generateSessions(1, 4, {800000}), options);
  auto agent = startAgent();
  ASSERT_TRUE(agent->waitForPrefix("state: found: ", soon)) << agent->transcript();

  auto reply =
      std::async(std::launch::async, [&] { return pageGet(port_, "/sessions/a_0001.xrz"); });
  ASSERT_TRUE(seeRisingProgress(*agent, 2)) << agent->transcript();
  agent->signal(SIGUSR1);
  // A stop that is over within milliseconds may never be reported as
  // "stopping": the next report can already be the one after it.
  EXPECT_TRUE(agent->waitForPrefix("state: found: ", soon)) << agent->transcript();

  std::string answer = reply.get();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 502 ")) << answer.substr(0, 200);
  EXPECT_NE(body(answer).find("\"error\":\"cancelled\""), std::string::npos) << body(answer);
  EXPECT_TRUE(agent->running());
}

// Started with its standard output closed (`>&-`), the agent keeps descriptor 1
// for nothing of its own: its report lines once went into the main loop's
// event descriptor, and could as well have reached a socket.
TEST_F(HeadlessTest, AClosedStandardOutputIsTakenByNothingOfItsOwn) {
  startLogger(sim::generateSessions(1, 7));
  ChildProcess agent({"/bin/sh", "-c", "exec \"$0\" \"$@\" >&-", VELLASTRA_AGENT_PATH, "--headless",
                      "--port", std::to_string(port_)},
                     environment());
  std::string answer;
  for (auto until = std::chrono::steady_clock::now() + soon;
       std::chrono::steady_clock::now() < until &&
       answer.find("\"found\":true") == std::string::npos;
       std::this_thread::sleep_for(milliseconds(50))) {
    answer = pageGet(port_, "/status");
  }
  ASSERT_NE(answer.find("\"found\":true"), std::string::npos) << answer;
  const fs::path output = "/proc/" + std::to_string(agent.pid()) + "/fd/1";
  EXPECT_EQ(fs::read_symlink(output), "/dev/null");
}

// Without its bridge the agent is of no use, and headless mode has no Try
// Again: it ends with the reason and status 1, which a service manager's
// Restart=on-failure takes up.
TEST_F(HeadlessTest, TakenPortEndsTheAgentWithTheReason) {
  startLogger(sim::generateSessions(1, 5));
  LoopbackPort taken;
  taken.listen(4);
  port_ = taken.port();
  const fs::path errors = home_.path() / "stderr";
  ChildProcess agent({VELLASTRA_AGENT_PATH, "--headless", "--port", std::to_string(port_)},
                     environment(), std::nullopt, errors.string());
  EXPECT_EQ(agent.readLine(soon), "state: bridge-failed: Could not start the link for " + siteHost);
  EXPECT_EQ(agent.readLine(soon), std::nullopt) << "no ready line, nothing more";
  const auto status = agent.wait(soon);
  ASSERT_TRUE(status) << "still running";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
  const std::string hint = "vellastra: Something else on this computer is already using port " +
                           std::to_string(port_) +
                           ": most likely another copy of Vellastra, or `kartsync serve` in a "
                           "terminal. Quit it, then start Vellastra again.\n";
  EXPECT_TRUE(text(readFile(errors)).ends_with(hint)) << text(readFile(errors));
}

TEST_F(HeadlessTest, SavesNewSessionsOnceFound) {
  startLogger(sim::generateSessions(3, 6, {30000, 50000, 70000}));
  fs::path folder = home_.path() / "karting" / "sessions";

  // "~" is the home directory.
  auto first = startAgent({"--save-new-to", "~/karting/sessions"});
  EXPECT_EQ(first->waitForPrefix("save: ", soon), "save: saved 3, skipped 0")
      << first->transcript();
  // Read with readLine, so the note must follow the save line directly.
  EXPECT_EQ(first->readLine(soon), "note: Saved 3 new sessions to " + folder.string() + ".");
  // The next agent gets the same port_, and this object lives to the end of the test, so the
  // process must be gone before the second one starts.
  first->kill();
  for (const auto& file : files_) EXPECT_EQ(readFile(folder / file.name), file.bytes) << file.name;
  std::size_t entries = 0;
  // Counting the entries catches leftovers that the comparison by name would miss; a temporary
  // file would make the count larger than three.
  for (const auto& entry : fs::directory_iterator(folder)) {
    ++entries;
    EXPECT_NE(entry.path().extension(), ".part") << entry.path();
  }
  EXPECT_EQ(entries, files_.size());

  // A relative folder is taken from the current directory.
  auto second = startAgent({"--save-new-to", "karting/sessions"}, home_.path().string());
  EXPECT_EQ(second->waitForPrefix("save: ", soon), "save: saved 0, skipped 3")
      << second->transcript();
  EXPECT_EQ(second->readLine(soon),
            "note: Nothing new: every session is already in " + folder.string() + ".");
  second->kill();

  // The standard folder is named in the notes' own words.
  auto third = startAgent({"--save-new-to", "~/Downloads/MyChron/"});
  EXPECT_EQ(third->waitForPrefix("save: ", soon), "save: saved 3, skipped 0")
      << third->transcript();
  EXPECT_EQ(third->readLine(soon), "note: Saved 3 new sessions to Downloads > MyChron.");
}

// On a desktop whose downloads go to ~/Téléchargements, MyChron in there is
// the standard folder, and the notes name it in their own words.
TEST_F(HeadlessTest, TheStandardFolderFollowsTheXdgDownloadFolder) {
  startLogger(sim::generateSessions(2, 8, {20000, 30000}));
  // An ofstream creates no directories, so the folder must exist first. The unnamed stream below
  // is flushed and closed at the end of its statement, before the agent starts.
  fs::create_directories(home_.path() / ".config");
  std::ofstream(home_.path() / ".config" / "user-dirs.dirs")
      << "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n";
  auto agent = startAgent({"--save-new-to", "~/Téléchargements/MyChron"});
  EXPECT_EQ(agent->waitForPrefix("save: ", soon), "save: saved 2, skipped 0")
      << agent->transcript();
  EXPECT_EQ(agent->readLine(soon), "note: Saved 2 new sessions to Téléchargements > MyChron.");
  for (const auto& file : files_) {
    EXPECT_EQ(readFile(home_.path() / "Téléchargements" / "MyChron" / file.name), file.bytes);
  }
}

// "--port=N" and "--device ADDR:PORT", which wins over KARTSYNC_DEVICE.
TEST_F(HeadlessTest, EqualsFormAndDeviceOption) {
  startLogger(sim::generateSessions(1, 7));
  ChildProcess::Environment environment = this->environment();
  // Nothing of the test listens there, so finding the logger shows that --device was the address
  // used. The local variable hides the member function of the same name, hence this-> above.
  environment["KARTSYNC_DEVICE"] = "127.0.0.1:1";
  ChildProcess agent({VELLASTRA_AGENT_PATH, "--headless", "--port=" + std::to_string(port_),
                      "--device", "127.0.0.1:" + std::to_string(logger_->tcpPort())},
                     environment);
  EXPECT_EQ(agent.readLine(soon), readyLine()) << agent.transcript();
  EXPECT_EQ(agent.waitForPrefix("state: found: ", soon), "state: found: MyChron found at 127.0.0.1")
      << agent.transcript();
}

// A value that cannot be used is ignored with one line that says what stands
// instead, and the agent goes on with the rest; an option that can be used
// wins over its variable without a word about the variable.
TEST_F(HeadlessTest, ValuesThatCannotBeUsedAreIgnoredWithAWarning) {
  startLogger(sim::generateSessions(1, 9));
  const std::string simulator = "127.0.0.1:" + std::to_string(logger_->tcpPort());
  const std::string keepalive = std::to_string(logger_->udpPort());
  struct Case {
    std::vector<std::string> options;
    ChildProcess::Environment changes;
    std::vector<std::string> warnings;
  };
  const std::vector<Case> cases = {
      {{"--device", "bogus"},
       {},
       {"vellastra: ignoring --device=bogus (not an IPv4 address or host:port); using " +
        simulator + "."}},
      {{"--port", "bogus"},
       {},
       {"vellastra: ignoring --port=bogus (not a port number from 1 to 65535); using " +
        std::to_string(port_) + "."}},
      {{"--keepalive-port=0"},
       {{"KARTSYNC_ATTEMPTS", "many"}},
       {"vellastra: ignoring KARTSYNC_ATTEMPTS=many (not a whole number greater than 0); using 8.",
        "vellastra: ignoring --keepalive-port=0 (not a port number from 1 to 65535); using " +
            keepalive + "."}},
      {{"--device", simulator, "--keepalive-port", keepalive},
       {{"KARTSYNC_DEVICE", "bogus"}, {"KARTSYNC_KEEPALIVE_PORT", "x"}},
       {}},
  };
  const fs::path errors = home_.path() / "stderr";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.front());
    fs::remove(errors);
    std::vector<std::string> arguments = {VELLASTRA_AGENT_PATH, "--headless", "--port",
                                          std::to_string(port_)};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    ChildProcess::Environment environment = this->environment();
    for (const auto& [name, value] : c.changes) environment[name] = value;
    ChildProcess agent(arguments, environment, std::nullopt, errors.string());
    EXPECT_EQ(agent.readLine(soon), readyLine());
    EXPECT_EQ(agent.waitForPrefix("state: found: ", soon),
              "state: found: MyChron found at 127.0.0.1")
        << agent.transcript();
    std::vector<std::string> warnings;
    std::istringstream written(text(readFile(errors)));
    for (std::string line; std::getline(written, line);) {
      if (line.starts_with("vellastra: ")) warnings.push_back(line);
    }
    EXPECT_EQ(warnings, c.warnings);
  }
}

// What scripts/demo does: the simulator's executable names its free ports on
// its first line, and the agent finds the logger there.
TEST(SimulatorExecutableTest, AgentFindsTheSimulatorByItsFirstLine) {
  ChildProcess logger(
      {VELLASTRA_SIM_PATH, "--tcp-port", "0", "--udp-port", "0", "--generate", "3", "--quiet"});
  auto first = logger.readLine(soon);
  ASSERT_TRUE(first);
  static const std::regex ports(R"(sim: tcp ([0-9.]+):([0-9]+) udp [0-9.]+:([0-9]+))");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(*first, match, ports)) << *first;
  // The agent is pointed at whatever the line names: it must be loopback.
  ASSERT_EQ(match[1].str(), "127.0.0.1") << *first;

  ScratchFolder home("e2e-sim-home");
  std::uint16_t port = freeLoopbackPort();
  ChildProcess agent({VELLASTRA_AGENT_PATH, "--headless", "--port", std::to_string(port)},
                     {{"KARTSYNC_DEVICE", match[1].str() + ":" + match[2].str()},
                      {"KARTSYNC_KEEPALIVE_PORT", match[3].str()},
                      {"HOME", home.path().string()}});
  EXPECT_EQ(agent.waitForPrefix("state: found: ", soon), "state: found: MyChron found at 127.0.0.1")
      << agent.transcript();
  std::string list = body(pageGet(port, "/sessions"));
  for (const char* name : {"a_0001.xrz", "a_0002.xrz", "a_0003.xrz"}) {
    EXPECT_NE(list.find(std::string("\"name\":\"") + name + "\""), std::string::npos) << list;
  }
}

TEST(AgentCommandLineTest, VersionHelpAndApplicationModeWithoutADesktop) {
  struct Case {
    std::vector<std::string> arguments;
    std::optional<std::string> line;
    int status;
    // The first line on standard error, when one is expected.
    std::optional<std::string> warning = std::nullopt;
  };
  const std::string usage = "Usage: vellastra [--headless] [options]";
  const std::vector<Case> cases = {
      {{"--version"}, "1.1.1", 0},
      {{"--headless", "--version"}, "1.1.1", 0},
      {{"--help"}, usage, 0},
      {{"-h"}, usage, 0},
      {{"--port", "x", "--help", "--nonsense"},
       usage,
       0,
       "vellastra: ignoring --port=x (not a port number from 1 to 65535); using 47815."},
      {{"--nonsense", "--version"}, "1.1.1", 0, "vellastra: ignoring unknown option '--nonsense'"},
      // Application mode has nothing to show its tray on here (and a build
      // without the tray application has no application mode at all).
      {{}, std::nullopt, 2},
      {{"--save-new-to", "--headless"}, std::nullopt, 2},
      // A typo still starts the application, as unknown arguments always
      // did, but not without saying so.
      {{"--headles"},
       std::nullopt,
       2,
       "vellastra: ignoring unknown option '--headles' (did you mean --headless?)"},
  };
  ScratchFolder home("e2e-version-home");
  for (const auto& c : cases) {
    std::vector<std::string> arguments = {VELLASTRA_AGENT_PATH};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const fs::path errors = home.path() / "stderr";
    fs::remove(errors);
    // Never the factory address, should anything try to reach the logger.
    ChildProcess agent(arguments,
                       {{"KARTSYNC_DEVICE", "127.0.0.1:1"},
                        {"KARTSYNC_KEEPALIVE_PORT", "1"},
                        {"HOME", home.path().string()},
                        {"DISPLAY", ""},
                        {"WAYLAND_DISPLAY", ""},
                        {"QT_QPA_PLATFORM", ""}},
                       std::nullopt, errors.string());
    const std::string shown = c.arguments.empty() ? "(none)" : c.arguments.front();
    EXPECT_EQ(agent.readLine(soon), c.line) << shown;
    auto status = agent.wait(soon);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), c.status) << shown;
    const std::string written = text(readFile(errors));
    if (c.warning) {
      EXPECT_EQ(written.substr(0, written.find('\n')), *c.warning) << written;
    } else {
      EXPECT_EQ(written.find("ignoring"), std::string::npos) << written;
    }
  }
}

}  // namespace
}  // namespace vellastra::testing
