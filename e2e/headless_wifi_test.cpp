/*
 * Runs the agent as a child process against a mocked NetworkManager and a simulated logger on
 * loopback, and checks that it joins the logger's network and ends with the home profile active
 * again. Each test builds a fresh fixture, which picks the logger's ports and holds them, and
 * starts the agent with variables that point at those ports. Once the mock reports a profile other
 * than home, the fixture swaps the held ports for the simulator. The tests then follow the agent
 * through the line prefixes it prints and the profile the mock reports.
 */
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/link/loopback_ports_testing.h"
#include "core/wifi/network_manager_mock_testing.h"
#include "e2e/child_process_testing.h"
#include "e2e/e2e_testing.h"
#include "sim/quiet_simulator_testing.h"
#include "sim/session_generator.h"

namespace vellastra::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr const char* homeProfile = "/org/freedesktop/NetworkManager/Settings/home";

// Tries the condition before the first sleep, so one that already holds costs no wait, then about
// every 20 ms; it is not tried again once the deadline has passed.
bool eventually(const std::function<bool()>& condition) {
  for (auto until = std::chrono::steady_clock::now() + soon;
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(milliseconds(20))) {
    if (condition()) return true;
  }
  return false;
}

struct HeadlessAtTheTrack {
  HeadlessAtTheTrack() {
    // The XDG specification wants the runtime folder open to its owner only; create_directories
    // leaves the mode to the umask, hence the chmod.
    fs::create_directories(home.path() / "runtime");
    ::chmod((home.path() / "runtime").c_str(), 0700);
    device = mock.addWifiDevice();
    mock.addHomeNetwork(device);
    options.tcpPort = freeLoopbackPort(SOCK_STREAM);
    options.udpPort = freeLoopbackPort(SOCK_DGRAM);
    // The logger is away until its network is joined; its ports are held.
    away = std::make_unique<sim::HeldPorts>(options.tcpPort, options.udpPort);
  }

  std::unique_ptr<ChildProcess> startAgent() {
    ChildProcess::Environment environment = mock.environment();
    environment["KARTSYNC_DEVICE"] = "127.0.0.1:" + std::to_string(options.tcpPort);
    environment["KARTSYNC_KEEPALIVE_PORT"] = std::to_string(options.udpPort);
    environment["KARTSYNC_TIMEOUT_MS"] = "3000";
    environment["KARTSYNC_RETRY_DELAY_MS"] = "50";
    environment["HOME"] = home.path().string();
    environment["XDG_RUNTIME_DIR"] = (home.path() / "runtime").string();
    environment["XDG_CONFIG_HOME"] = "";
    return std::make_unique<ChildProcess>(
        std::vector<std::string>{VELLASTRA_AGENT_PATH, "--headless", "--port",
                                 std::to_string(freeLoopbackPort()), "--join-when-seen",
                                 "--save-new-to", folder.string()},
        environment);
  }

  // The logger answers once its network is joined.
  bool startLoggerOnceJoined(std::vector<sim::SimFile> sessions) {
    // An empty profile counts as not joined yet, just as the home profile does.
    const bool joined = eventually([&] {
      const std::string active = mock.activeProfileOf(device);
      return !active.empty() && active != homeProfile;
    });
    // Copied before the move below, for comparing the saved bytes later.
    files = sessions;
    // The ports must be let go before the simulator can bind the same numbers.
    away.reset();
    logger = sim::startQuietSimulator(std::move(sessions), options);
    return joined;
  }

  ScratchFolder home{"headless-wifi"};
  // Initialised from home, so it must stay declared after it.
  fs::path folder = home.path() / "sessions";
  NetworkManagerMock mock;
  std::string device;
  sim::SimOptions options;
  std::unique_ptr<sim::HeldPorts> away;
  std::vector<sim::SimFile> files;
  std::unique_ptr<sim::Simulator> logger;
};

// `vellastra --headless --join-when-seen` at the track: the logger's network
// comes in range, the agent joins it, saves what is new and goes back to the
// home network. The logger (our simulator) starts answering only once its
// network is joined, as a real one would.
TEST(HeadlessWifiTest, JoinsWhenTheLoggersNetworkAppearsSavesAndComesBack) {
  if (!dbusmockAvailable()) {
    FAIL() << "needs python3-dbusmock and dbus-daemon (scripts/setup installs them)";
  }
  HeadlessAtTheTrack track;
  auto agent = track.startAgent();
  ASSERT_TRUE(agent->waitForPrefix("ready: ", soon)) << agent->transcript();
  track.mock.addAccessPoint(track.device, "mychron5", "AiM-MYC5-4711", 60);
  ASSERT_TRUE(track.startLoggerOnceJoined(sim::generateSessions(2, 34, {20000, 30000})))
      << agent->transcript();

  EXPECT_TRUE(agent->waitForPrefix("wifi: joined AiM-MYC5-4711", soon)) << agent->transcript();
  EXPECT_EQ(agent->waitForPrefix("save: ", soon), "save: saved 2, skipped 0")
      << agent->transcript();
  EXPECT_TRUE(agent->waitForPrefix("wifi: Back on Home Wi-Fi.", soon)) << agent->transcript();
  EXPECT_EQ(track.mock.activeProfileOf(track.device), homeProfile);
  for (const sim::SimFile& file : track.files) {
    EXPECT_EQ(readFile(track.folder / file.name), file.bytes) << file.name;
  }

  agent->signal(SIGTERM);
  const auto status = agent->wait(soon);
  ASSERT_TRUE(status) << "still running";
  // The agent must die of the signal itself; an ordinary exit with 128 + 15 would fail here.
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM);
}

TEST(HeadlessWifiTest, ComesBackWhenEndedDuringTheVisit) {
  if (!dbusmockAvailable()) {
    FAIL() << "needs python3-dbusmock and dbus-daemon (scripts/setup installs them)";
  }
  for (const int number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(::sigabbrev_np(number));
    HeadlessAtTheTrack track;
    // At 20000 bytes a second the 400000-byte session takes about 20 seconds, so the signal lands
    // in mid-transfer.
    track.options.rateLimit = 20000;
    // Unlike in the test above, the network is in range before the agent starts.
    track.mock.addAccessPoint(track.device, "mychron5", "AiM-MYC5-4711", 60);
    auto agent = track.startAgent();
    ASSERT_TRUE(track.startLoggerOnceJoined(sim::generateSessions(1, 34, {400000})))
        << agent->transcript();
    ASSERT_TRUE(agent->waitForPrefix("state: downloading", soon)) << agent->transcript();
    agent->signal(number);
    const auto status = agent->wait(soon);
    ASSERT_TRUE(status) << "still running";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == number);
    // Read once without polling, as the agent must be back on the home network before its process
    // ends.
    EXPECT_EQ(track.mock.activeProfileOf(track.device), homeProfile) << agent->transcript();
  }
}

}  // namespace
}  // namespace vellastra::testing
