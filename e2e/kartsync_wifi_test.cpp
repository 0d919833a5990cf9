/*
 * Starts the kartsync program as a child process against a mocked NetworkManager and a simulated
 * logger, then checks its exit code, output, saved files and the profile left active. A test sets
 * the scene on the mock, starts the logger if it needs one, and only then starts kartsync, because
 * the child's environment is built from both at that moment. Standard output is read through the
 * child, while standard error goes to a scratch file that can be searched while kartsync still
 * runs.
 */
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/wifi/network_manager_mock_testing.h"
#include "e2e/child_process_testing.h"
#include "e2e/e2e_testing.h"
#include "sim/quiet_simulator_testing.h"
#include "sim/session_generator.h"

namespace vellastra::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Activation = NetworkManagerMock::Activation;

constexpr const char* homeProfile = "/org/freedesktop/NetworkManager/Settings/home";
constexpr const char* mychron5Point = "/org/freedesktop/NetworkManager/AccessPoint/mychron5";

// kartsync at the track: NetworkManager (the mock) with the home network
// active and the loggers' networks in range, and the logger itself our
// simulator on loopback, which the mock's joining only pretends to reach.
class KartsyncWifiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without the mock this fails and does not skip. FAIL returns from SetUp, and GoogleTest then
    // leaves out the test body, so no test meets a null mock_.
    if (!dbusmockAvailable()) {
      FAIL() << "needs python3-dbusmock and dbus-daemon (scripts/setup installs them)";
    }
    fs::create_directories(runtime());
    ::chmod(runtime().c_str(), 0700);
    mock_ = std::make_unique<NetworkManagerMock>();
  }

  // The strongest network, Paddock Guest at 90, is not a logger's, so signal alone cannot decide.
  // A plain join is expected to take AiM-MYC5-4711 at 60 over MyChron5 ID 12 at 40.
  void atTheTrack() {
    device_ = mock_->addWifiDevice();
    mock_->addHomeNetwork(device_);
    mock_->addAccessPoint(device_, "mychron5", "AiM-MYC5-4711", 60, securedWithPassword);
    mock_->addAccessPoint(device_, "mychron5s", "MyChron5 ID 12", 40);
    mock_->addAccessPoint(device_, "paddock", "Paddock Guest", 90);
  }

  void startLogger(std::vector<sim::SimFile> files, sim::SimOptions options = {}) {
    // Copied before files is moved away, because the tests compare these bytes with what kartsync
    // saved.
    files_ = files;
    logger_ = sim::startQuietSimulator(std::move(files), std::move(options));
  }

  fs::path runtime() const { return home_.path() / "runtime"; }

  std::unique_ptr<ChildProcess> start(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), KARTSYNC_PATH);
    ChildProcess::Environment environment = mock_->environment();
    // Both ports fall back to 1 when there is no logger, so a startLogger after this point would
    // not reach the child.
    environment["KARTSYNC_DEVICE"] =
        "127.0.0.1:" + std::to_string(logger_ ? logger_->tcpPort() : 1);
    environment["KARTSYNC_KEEPALIVE_PORT"] = std::to_string(logger_ ? logger_->udpPort() : 1);
    environment["KARTSYNC_TIMEOUT_MS"] = "3000";
    environment["KARTSYNC_RETRY_DELAY_MS"] = "50";
    environment["HOME"] = home_.path().string();
    environment["XDG_RUNTIME_DIR"] = runtime().string();
    environment["XDG_CONFIG_HOME"] = "";
    // Drops the last run's messages, so that errors() and waitForError() cannot match them.
    fs::remove(errors_);
    return std::make_unique<ChildProcess>(arguments, environment, std::nullopt, errors_.string());
  }

  // save-new --join at the track, with a session slow enough to act on while
  // it downloads.
  std::unique_ptr<ChildProcess> startASlowSaveThroughTheLoggersWifi() {
    atTheTrack();
    sim::SimOptions slow;
    slow.rateLimit = 20000;
    startLogger(sim::generateSessions(1, 34, {400000}), slow);
    return start({"save-new", "--join", "--to", folder_.string()});
  }

  // Reads standard output until no more comes, because a child blocked on a full pipe would not
  // exit. A child ended by a signal gives 128 plus its number, so SIGTERM (15) gives 143. One
  // still running after the wait gives -1, which no exit code can equal.
  int run(ChildProcess& kartsync) {
    while (kartsync.readLine(soon)) {
    }
    auto status = kartsync.wait(soon);
    if (!status) return -1;
    if (WIFSIGNALED(*status)) return 128 + WTERMSIG(*status);
    return WEXITSTATUS(*status);
  }

  // Keeps the child in last_ for output() and lines() until the next run. A child from start()
  // alone is not seen by output().
  int run(std::vector<std::string> arguments) {
    last_ = start(std::move(arguments));
    return run(*last_);
  }

  std::string errors() const {
    std::ifstream in(errors_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Looks every 20 ms and does not notice a child that has ended, so a message that never comes
  // costs the whole of soon.
  bool waitForError(const std::string& part) const {
    for (auto until = std::chrono::steady_clock::now() + soon;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(milliseconds(20))) {
      if (errors().find(part) != std::string::npos) return true;
    }
    return false;
  }

  std::string output() const { return last_ ? last_->transcript() : ""; }

  std::string loggerProfile() {
    for (const std::string& profile : mock_->profiles()) {
      if (mock_->profileSetting(profile, "connection", "id") == "MyChron AiM-MYC5-4711") {
        return profile;
      }
    }
    return "";
  }

  // errors_ and folder_ are built from home_, so it has to be declared first. Members are
  // destroyed in reverse order: last_ goes before the logger and the mock it talks to, and the
  // scratch folder goes last.
  ScratchFolder home_{"kartsync-wifi"};
  fs::path errors_ = home_.path() / "stderr.txt";
  fs::path folder_ = home_.path() / "sessions";
  std::unique_ptr<NetworkManagerMock> mock_;
  std::unique_ptr<sim::Simulator> logger_;
  std::unique_ptr<ChildProcess> last_;
  std::vector<sim::SimFile> files_;
  std::string device_;
};

TEST_F(KartsyncWifiTest, ListsTheLoggersNetworksAndNoOther) {
  atTheTrack();
  ASSERT_EQ(run({"wifi", "--json"}), 0) << errors();
  const auto list = nlohmann::json::parse(last_->lines().at(0));
  EXPECT_EQ(list, nlohmann::json::parse(R"([
    {"ssid": "AiM-MYC5-4711", "signal": 60, "profile": false, "secured": true},
    {"ssid": "MyChron5 ID 12", "signal": 40, "profile": false, "secured": false}])"));

  ASSERT_EQ(run({"wifi"}), 0) << errors();
  EXPECT_EQ(last_->lines(), (std::vector<std::string>{"AiM-MYC5-4711  signal 60%, password",
                                                      "MyChron5 ID 12  signal 40%"}));
}

TEST_F(KartsyncWifiTest, SavesEverySessionOverTheLoggersWifiAndComesBack) {
  atTheTrack();
  startLogger(sim::generateSessions(3, 34, {40000, 90000, 60000}));
  ASSERT_EQ(run({"save-new", "--join", "--to", folder_.string()}), 0) << output() << errors();
  for (const sim::SimFile& file : files_) {
    EXPECT_EQ(readFile(folder_ / file.name), file.bytes) << file.name;
  }
  EXPECT_EQ(mock_->activeProfileOf(device_), homeProfile);
  EXPECT_NE(errors().find("joined AiM-MYC5-4711; waiting for the MyChron at 127.0.0.1"),
            std::string::npos)
      << errors();
  EXPECT_NE(errors().find("Back on Home Wi-Fi."), std::string::npos) << errors();

  const std::string profile = loggerProfile();
  ASSERT_FALSE(profile.empty());
  // With autoconnect off, NetworkManager does not join the logger by itself; never-default keeps
  // the default route off the logger's network, and is set for IPv4 and IPv6 separately.
  EXPECT_EQ(mock_->profileSetting(profile, "connection", "autoconnect"), "false");
  EXPECT_EQ(mock_->profileSetting(profile, "ipv4", "never-default"), "true");
  EXPECT_EQ(mock_->profileSetting(profile, "ipv6", "never-default"), "true");
}

TEST_F(KartsyncWifiTest, JoinsThenLeavesInTwoSteps) {
  atTheTrack();
  startLogger(sim::generateSessions(1, 34, {1000}));
  // The network is named here, since a plain join would take the stronger AiM-MYC5-4711. Join and
  // leave are separate processes, so the way back has to outlive the first.
  ASSERT_EQ(run({"join", "MyChron5 ID 12"}), 0) << errors();
  EXPECT_NE(output().find("Joined MyChron5 ID 12; the MyChron answers at 127.0.0.1. Run kartsync "
                          "leave to go back to Home Wi-Fi."),
            std::string::npos)
      << output();
  EXPECT_NE(mock_->activeProfileOf(device_), homeProfile);

  ASSERT_EQ(run({"leave"}), 0) << errors();
  EXPECT_EQ(output(), "Back on Home Wi-Fi.\n");
  EXPECT_EQ(mock_->activeProfileOf(device_), homeProfile);
  ASSERT_EQ(run({"leave"}), 0) << errors();
  EXPECT_EQ(output(), "kartsync has not joined a MyChron's Wi-Fi, so there is nothing to leave.\n");
}

TEST_F(KartsyncWifiTest, AFailedWayBackNamesTheNetworkToPickAndMayBeTriedAgain) {
  atTheTrack();
  startLogger(sim::generateSessions(1, 34, {1000}));
  ASSERT_EQ(run({"join"}), 0) << errors();
  // The second argument is the profile whose activation still works: with "none" the way home
  // fails too, and with homeProfile below it succeeds.
  mock_->failActivation(Activation::fails, "none", 3, 0);
  EXPECT_EQ(run({"leave"}), 1);
  EXPECT_NE(errors().find("kartsync: Could not go back to Home Wi-Fi: the Wi-Fi device "
                          "disconnected. Pick Home Wi-Fi in the Wi-Fi menu."),
            std::string::npos)
      << errors();
  // The way back is kept for another try.
  mock_->failActivation(Activation::fails, homeProfile, 3, 0);
  ASSERT_EQ(run({"leave"}), 0) << errors();
  EXPECT_EQ(mock_->activeProfileOf(device_), homeProfile);
}

TEST_F(KartsyncWifiTest, ComesBackWhenStoppedBySigterm) {
  auto kartsync = startASlowSaveThroughTheLoggersWifi();
  ASSERT_TRUE(waitForError("downloading a_0001.xrz")) << errors();
  kartsync->signal(SIGTERM);
  // run() gives 143 here, yet the home profile has to be active afterwards, so kartsync must go
  // back before it ends.
  EXPECT_EQ(run(*kartsync), 128 + SIGTERM) << errors();
  EXPECT_EQ(mock_->activeProfileOf(device_), homeProfile) << errors();
}

TEST_F(KartsyncWifiTest, ComesBackAtOnceWhenTheLoggersNetworkGoes) {
  auto kartsync = startASlowSaveThroughTheLoggersWifi();
  ASSERT_TRUE(waitForError("downloading a_0001.xrz")) << errors();
  // The simulator on loopback stays reachable when the access point goes, so the transfer itself
  // does not break and kartsync has to learn of the loss from NetworkManager.
  mock_->removeAccessPoint(device_, mychron5Point);
  EXPECT_EQ(run(*kartsync), 1) << errors();
  EXPECT_NE(errors().find("kartsync: The MyChron's Wi-Fi (AiM-MYC5-4711) went away while this "
                          "computer was joined to it."),
            std::string::npos)
      << errors();
  EXPECT_EQ(mock_->activeProfileOf(device_), homeProfile) << errors();
}

TEST_F(KartsyncWifiTest, WatchJoinsEachTimeTheLoggersNetworkAppears) {
  device_ = mock_->addWifiDevice();
  mock_->addHomeNetwork(device_);
  startLogger(sim::generateSessions(2, 34, {3000, 5000}));
  auto kartsync = start({"watch", "--join", "--interval", "0.5", "--to", folder_.string()});
  mock_->addAccessPoint(device_, "mychron5", "AiM-MYC5-4711", 60);
  ASSERT_TRUE(kartsync->waitForLine(
      [](const std::string& line) { return line.starts_with("saved a_0002.xrz"); }, soon))
      << errors();
  // A saved file does not yet mean that kartsync is home, so this message is awaited before the
  // profile is checked. SIGTERM is an ordinary end for watch: 0, where a stopped save-new gives
  // 143.
  ASSERT_TRUE(waitForError("Back on Home Wi-Fi.")) << errors();
  EXPECT_EQ(mock_->activeProfileOf(device_), homeProfile);
  kartsync->signal(SIGTERM);
  EXPECT_EQ(run(*kartsync), 0) << errors();
  for (const sim::SimFile& file : files_) {
    EXPECT_EQ(readFile(folder_ / file.name), file.bytes) << file.name;
  }
}

struct WifiFailure {
  std::string name;
  std::function<void(NetworkManagerMock&, const std::string& device)> scene;
  std::vector<std::string> arguments;
  std::string says;
};

TEST_F(KartsyncWifiTest, EachWifiFailureSaysWhatToDoAndExitsWithOne) {
  startLogger(sim::generateSessions(1, 34, {1000}));
  // The inner lambda captures by value because it runs after fail has returned. homeProfile is
  // spared, so the return home works after the failed join. The two numbers count together: 3 with
  // 8 should read as a wrong password, while 3 with 0 in the leave test reads as a disconnected
  // device.
  const auto fail = [](Activation how, unsigned active, unsigned onDevice) {
    return [=](NetworkManagerMock& m, const std::string&) {
      m.failActivation(how, homeProfile, active, onDevice);
    };
  };
  const auto nothing = [](NetworkManagerMock&, const std::string&) {};
  const WifiFailure cases[] = {
      {"NetworkManager not running",
       [](NetworkManagerMock& m, const std::string&) { m.stop(); },
       {"join"},
       "kartsync: NetworkManager is not running on this computer"},
      {"no Wi-Fi device", nothing, {"wifi"}, "kartsync: This computer has no Wi-Fi device"},
      {"Wi-Fi off",
       [](NetworkManagerMock& m, const std::string&) {
         m.setManagerBool("WirelessEnabled", false);
       },
       {"save-new", "--join"},
       "kartsync: Wi-Fi is switched off on this computer."},
      {"none in range",
       [](NetworkManagerMock& m, const std::string& d) {
         m.removeAccessPoint(d, mychron5Point);
         m.removeAccessPoint(d, "/org/freedesktop/NetworkManager/AccessPoint/mychron5s");
       },
       {"join"},
       "kartsync: No MyChron's Wi-Fi is in range."},
      {"no password",
       fail(Activation::fails, 9, 7),
       {"join"},
       "kartsync: Could not join AiM-MYC5-4711: no password was given."},
      {"wrong password",
       fail(Activation::fails, 3, 8),
       {"join"},
       "kartsync: Could not join AiM-MYC5-4711: the password was wrong."},
      {"timed out",
       fail(Activation::fails, 6, 0),
       {"join"},
       "kartsync: Could not join AiM-MYC5-4711: it timed out."},
      {"polkit refuses",
       fail(Activation::refused, 0, 0),
       {"join"},
       "kartsync: This user is not allowed to join AiM-MYC5-4711: the system's policy (polkit) "
       "refused it."},
  };
  for (const WifiFailure& c : cases) {
    SCOPED_TRACE(c.name);
    // Assigning alone would build the new mock while the old one still runs.
    mock_.reset();
    mock_ = std::make_unique<NetworkManagerMock>();
    if (c.name != "no Wi-Fi device") atTheTrack();
    c.scene(*mock_, device_);
    EXPECT_EQ(run(c.arguments), 1) << errors();
    EXPECT_NE(errors().find(c.says), std::string::npos) << errors();
    // A stopped NetworkManager cannot be asked, and without a device there is no active profile to
    // compare.
    if (!device_.empty() && c.name != "NetworkManager not running") {
      EXPECT_EQ(mock_->activeProfileOf(device_), homeProfile);
    }
    // The case without a device does not call atTheTrack, so a device left from the case before
    // would send the check above to one the new mock lacks.
    device_.clear();
  }
  // Wrong usage gives 2, apart from the 1 of a Wi-Fi failure.
  EXPECT_EQ(run({"join", "AiM-MYC5-1", "AiM-MYC5-2"}), 2);
  EXPECT_EQ(run({"leave", "--json"}), 2);
}

}  // namespace
}  // namespace vellastra::testing
