/*
 * Runs the logger Wi-Fi code against a mocked NetworkManager and checks both what it returns and
 * the state it leaves on the mock. Most tests set a scene on the mock first, then create a
 * LoggerWifi with short limits and hand the WifiReturn from `join` on to `stillJoined` and
 * `leave`. That value links the steps, so changing the scene between them shows how the way back
 * copes. Failures are checked by their problem code and by the words shown to the user. The last
 * two tests need no mock: they cover the stored way back and the wording of failure reasons.
 */
#include "core/wifi/logger_wifi.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "core/wifi/network_manager_mock_testing.h"
#include "core/wifi/wifi_error.h"

namespace vellastra {
namespace {

using testing::NetworkManagerMock;
using testing::securedWithPassword;
using Activation = NetworkManagerMock::Activation;

constexpr const char* homeProfile = "/org/freedesktop/NetworkManager/Settings/home";

// Limits short enough that a wait the mock never ends shows at once.
WifiLimits quickLimits() {
  // A pending activation is given up after 0.5 s, with pauses of at most 0.01 s between looks at
  // its state.
  WifiLimits limits;
  limits.activation = 0.5;
  limits.scanWait = 0.0;
  limits.poll = 0.01;
  return limits;
}

// A laptop at the track: one Wi-Fi device on the home network, both logger
// models and the paddock's own network in range.
class LoggerWifiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // FAIL returns from SetUp with a fatal failure, and GoogleTest then skips the test body, so no
    // test goes on to use the null `mock`.
    if (!testing::dbusmockAvailable()) {
      FAIL() << "needs python3-dbusmock and dbus-daemon (scripts/setup installs them)";
    }
    mock = std::make_unique<NetworkManagerMock>();
  }

  // Kept out of SetUp because some tests need a barer scene, with no device or no home network.
  // The paddock's network is the strongest at 90, so a choice by signal alone would pick the wrong
  // one.
  void atTheTrack() {
    device = mock->addWifiDevice();
    mock->addHomeNetwork(device);
    mock5 = mock->addAccessPoint(device, "mychron5", "AiM-MYC5-4711", 60, securedWithPassword);
    mock->addAccessPoint(device, "mychron5s", "MyChron5 ID 12", 40);
    mock->addAccessPoint(device, "paddock", "Paddock Guest", 90);
  }

  std::unique_ptr<NetworkManagerMock> mock;
  std::string device;
  // Identifies the AiM-MYC5-4711 access point, so that a test can take it out of range later.
  std::string mock5;
};

TEST_F(LoggerWifiTest, ListsTheLoggersNetworksAloneStrongestFirst) {
  atTheTrack();
  LoggerWifi wifi(quickLimits());
  const std::vector<LoggerNetwork> networks = wifi.networksInRange();
  // The count has to stop the test when it is wrong, since the lines below index both entries. Of
  // the signals 60, 40 and 90, the 90 is the paddock's and must not be listed.
  ASSERT_EQ(networks.size(), 2u);
  EXPECT_EQ(networks[0].ssid, "AiM-MYC5-4711");
  EXPECT_EQ(networks[0].signal, 60);
  EXPECT_TRUE(networks[0].secured);
  EXPECT_FALSE(networks[0].profile);
  EXPECT_EQ(networks[1].ssid, "MyChron5 ID 12");
  EXPECT_FALSE(networks[1].secured);
}

TEST_F(LoggerWifiTest, AsksForOneScanPerPacingInterval) {
  atTheTrack();
  Clock::time_point now = Clock::now();
  WifiLimits limits = quickLimits();
  // The clock is a local captured by reference, so the test moves time without sleeping. `now` is
  // declared before `wifi` and therefore outlives it.
  limits.now = [&] { return now; };
  LoggerWifi wifi(limits);
  wifi.networksInRange();
  now += std::chrono::seconds(9);
  wifi.networksInRange();
  // Calls at 0 s and 9 s share one scan; the call at 10 s is the first to ask again. The interval
  // is thus longer than 9 s and at most 10 s.
  EXPECT_EQ(mock->calls(device, "RequestScan"), 1u);
  now += std::chrono::seconds(1);
  wifi.networksInRange();
  EXPECT_EQ(mock->calls(device, "RequestScan"), 2u);
}

TEST_F(LoggerWifiTest, JoinsThroughAPrivateProfileAndComesBack) {
  atTheTrack();
  LoggerWifi wifi(quickLimits());
  // With no name given, the stronger of the two loggers is joined: 60 beats 40.
  const WifiReturn joined = wifi.join();
  EXPECT_EQ(joined.network, "AiM-MYC5-4711");
  EXPECT_EQ(joined.previousProfile, homeProfile);
  EXPECT_EQ(joined.previousName, "Home Wi-Fi");
  EXPECT_EQ(mock->activeProfileOf(device), joined.loggerProfile);

  // Never joined by itself, and never the way out to the internet.
  EXPECT_EQ(mock->profileSetting(joined.loggerProfile, "connection", "id"),
            "MyChron AiM-MYC5-4711");
  EXPECT_EQ(mock->profileSetting(joined.loggerProfile, "connection", "autoconnect"), "false");
  EXPECT_EQ(mock->profileSetting(joined.loggerProfile, "ipv4", "never-default"), "true");
  EXPECT_EQ(mock->profileSetting(joined.loggerProfile, "ipv6", "never-default"), "true");
  EXPECT_EQ(mock->profileSetting(joined.loggerProfile, "802-11-wireless-security", "key-mgmt"),
            "wpa-psk");
  // The password is the desktop agent's to ask for and keep.
  EXPECT_EQ(mock->profileSetting(joined.loggerProfile, "802-11-wireless-security", "psk"),
            std::nullopt);
  EXPECT_TRUE(wifi.stillJoined(joined));

  const LeaveResult left = wifi.leave(joined);
  EXPECT_EQ(left.way, LeaveResult::Way::wentBack);
  EXPECT_EQ(left.network, "Home Wi-Fi");
  EXPECT_EQ(mock->activeProfileOf(device), homeProfile);

  // The next time the profile is there, and is used again.
  const std::size_t profiles = mock->profiles().size();
  // Index 0 is the same network as before, which had no profile in the listing test. The profile
  // count is taken before the second join, so a duplicate profile would show as one more.
  EXPECT_TRUE(wifi.networksInRange()[0].profile);
  EXPECT_EQ(wifi.join().loggerProfile, joined.loggerProfile);
  EXPECT_EQ(mock->profiles().size(), profiles);
}

TEST_F(LoggerWifiTest, JoinsTheNetworkNamed) {
  atTheTrack();
  LoggerWifi wifi(quickLimits());
  // Naming the weaker logger must override the choice by signal.
  const WifiReturn joined = wifi.join("MyChron5 ID 12");
  EXPECT_EQ(mock->profileSetting(joined.loggerProfile, "802-11-wireless-security", "key-mgmt"),
            std::nullopt);  // an open network
  EXPECT_EQ(mock->activeProfileOf(device), joined.loggerProfile);
}

TEST_F(LoggerWifiTest, LeavingWhatWasJoinedFromNothingDisconnects) {
  // No home network is added here, so the device has no active profile to record before the join,
  // and `previousProfile` stays empty.
  device = mock->addWifiDevice();
  mock->addAccessPoint(device, "mychron5", "AiM-MYC5-4711", 60);
  LoggerWifi wifi(quickLimits());
  const WifiReturn joined = wifi.join();
  EXPECT_TRUE(joined.previousProfile.empty());
  EXPECT_EQ(wifi.leave(joined).way, LeaveResult::Way::disconnected);
  EXPECT_EQ(mock->activeProfileOf(device), "");
}

TEST_F(LoggerWifiTest, LeavesAloneANetworkTheUserPickedMeanwhile) {
  atTheTrack();
  LoggerWifi wifi(quickLimits());
  const WifiReturn joined = wifi.join();
  const std::string paddock = mock->addWifiProfile(device, "paddock", "Paddock Guest");
  // Stands for the user choosing another network: the device's active connection no longer uses
  // the logger's profile, so `leave` must neither disconnect it nor go home.
  mock->addActiveConnection(device, paddock, "/", "picked");
  const LeaveResult left = wifi.leave(joined);
  EXPECT_EQ(left.way, LeaveResult::Way::leftAlone);
  EXPECT_EQ(left.network, "Paddock Guest");
  EXPECT_EQ(mock->activeProfileOf(device), paddock);
}

TEST_F(LoggerWifiTest, SeesTheLoggersNetworkGo) {
  atTheTrack();
  LoggerWifi wifi(quickLimits());
  const WifiReturn joined = wifi.join();
  ASSERT_TRUE(wifi.stillJoined(joined));
  // Only the access point goes. `stillJoined` has to notice this, yet `leave` must still bring the
  // home network back with the same WifiReturn.
  mock->removeAccessPoint(device, mock5);
  EXPECT_FALSE(wifi.stillJoined(joined));
  EXPECT_EQ(wifi.leave(joined).way, LeaveResult::Way::wentBack);
  EXPECT_EQ(mock->activeProfileOf(device), homeProfile);
}

struct FailureCase {
  std::string name;
  // Receives the device's path as an argument because the table is built before any device exists.
  std::function<void(NetworkManagerMock&, const std::string& device)> scene;
  // Empty means that no network is named and `join` chooses one itself.
  std::optional<std::string> asked;
  WifiProblem problem;
  // A part of the message, not the whole: some messages go on with advice.
  std::string says;
};

TEST_F(LoggerWifiTest, EachFailedJoinSaysWhatToDoAndLeavesTheHomeNetwork) {
  const auto fail = [](Activation how, unsigned active, unsigned onDevice) {
    // The inner lambda copies the three values, since it is called long after `fail` has returned.
    return [=](NetworkManagerMock& m, const std::string&) {
      m.failActivation(how, homeProfile, active, onDevice);
    };
  };
  const FailureCase cases[] = {
      {"no logger in range",
       [](NetworkManagerMock& m, const std::string& d) {
         // The path is written out because this lambda captures nothing and so cannot reach the
         // fixture's `mock5`. Both loggers must go, or `join` would take the one that is left.
         m.removeAccessPoint(d, "/org/freedesktop/NetworkManager/AccessPoint/mychron5");
         m.removeAccessPoint(d, "/org/freedesktop/NetworkManager/AccessPoint/mychron5s");
       },
       std::nullopt, WifiProblem::noLoggerNetwork, "No MyChron's Wi-Fi is in range."},
      {"the one named not in range", [](NetworkManagerMock&, const std::string&) {}, "AiM-MYC5-9\n",
       WifiProblem::noLoggerNetwork, "The network AiM-MYC5-9\\n is not in range."},
      {"another network named", [](NetworkManagerMock&, const std::string&) {}, "Paddock Guest",
       WifiProblem::noLoggerNetwork, "The network Paddock Guest is not in range."},
      {"Wi-Fi off",
       [](NetworkManagerMock& m, const std::string&) {
         m.setManagerBool("WirelessEnabled", false);
       },
       std::nullopt, WifiProblem::wifiOff, "Wi-Fi is switched off on this computer."},
      {"polkit refuses", fail(Activation::refused, 0, 0), std::nullopt, WifiProblem::notAllowed,
       "This user is not allowed to join AiM-MYC5-4711: the system's policy (polkit) refused it."},
      {"no password", fail(Activation::fails, 9, 0), std::nullopt, WifiProblem::joinFailed,
       "Could not join AiM-MYC5-4711: no password was given. Join it once in the Wi-Fi menu"},
      {"wrong password", fail(Activation::fails, 3, 8), std::nullopt, WifiProblem::joinFailed,
       "Could not join AiM-MYC5-4711: the password was wrong."},
      {"NetworkManager's time-out", fail(Activation::fails, 6, 0), std::nullopt,
       WifiProblem::joinFailed, "Could not join AiM-MYC5-4711: it timed out."},
      {"our own limit", fail(Activation::staysPending, 0, 0), std::nullopt, WifiProblem::joinFailed,
       "Could not join AiM-MYC5-4711: it timed out."},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The old mock is destroyed before the new one is built; a plain assignment would construct
    // the second while the first was still running.
    mock.reset();
    mock = std::make_unique<NetworkManagerMock>();
    atTheTrack();
    c.scene(*mock, device);
    LoggerWifi wifi(quickLimits());
    try {
      wifi.join(c.asked);
      // Records a failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << "joined";
    } catch (const WifiError& error) {
      EXPECT_EQ(error.problem(), c.problem);
      EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what();
    }
    // Outside the try block, so it is checked whichever way `join` ended.
    EXPECT_EQ(mock->activeProfileOf(device), homeProfile);
  }
}

TEST_F(LoggerWifiTest, SaysWhatIsMissingBeforeAnyNetworkIsLookedFor) {
  // `atTheTrack` is not called, so NetworkManager is there but has no device. The same `wifi` is
  // used again after the mock stops and must report the new problem, not the earlier one.
  LoggerWifi wifi(quickLimits());
  try {
    wifi.networksInRange();
    ADD_FAILURE() << "no device, yet networks";
  } catch (const WifiError& error) {
    EXPECT_EQ(error.problem(), WifiProblem::noWifiDevice);
    EXPECT_STREQ(error.what(),
                 "This computer has no Wi-Fi device that NetworkManager manages. Plug in or "
                 "switch on a Wi-Fi adapter, then try again.");
  }
  mock->stop();
  try {
    wifi.join();
    ADD_FAILURE() << "joined without NetworkManager";
  } catch (const WifiError& error) {
    EXPECT_EQ(error.problem(), WifiProblem::noNetworkManager);
    EXPECT_NE(std::string(error.what()).find("Join the logger's network by hand in the Wi-Fi menu"),
              std::string::npos);
  }
}

TEST_F(LoggerWifiTest, AFailedWayBackNamesTheNetworkToPick) {
  atTheTrack();
  LoggerWifi wifi(quickLimits());
  const WifiReturn joined = wifi.join();
  // Set after the join, so that it is the way back that fails and not the way in.
  mock->failActivation(Activation::fails, "none", 3, 10);
  try {
    wifi.leave(joined);
    ADD_FAILURE() << "went back";
  } catch (const WifiError& error) {
    EXPECT_EQ(error.problem(), WifiProblem::notBack);
    EXPECT_STREQ(error.what(),
                 "Could not go back to Home Wi-Fi: the Wi-Fi connection failed. Pick Home Wi-Fi "
                 "in the Wi-Fi menu.");
  }
}

TEST(WifiReturnFile, KeepsTheWayBackWhateverTheNamesHold) {
  // The process id keeps test runs at the same time from sharing one file.
  const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                     ("vellastra-wifi-return-test-" + std::to_string(::getpid()));
  // The length 10 is given because the name holds a zero byte after 8 characters; without it the
  // string would end there. The line breaks and the equals sign test that no character in a name
  // is taken for file structure.
  const WifiReturn joined{"/dev/1", std::string("AiM\nMYC5\0x", 10), "/settings/7", "/settings/1",
                          "Home=\nWi-Fi"};
  keepWifiReturn(joined, file);
  EXPECT_EQ(keptWifiReturn(file), joined);
  forgetWifiReturn(file);
  // A missing file reads as no way back, not as an error.
  EXPECT_EQ(keptWifiReturn(file), std::nullopt);
}

TEST(ActivationFailureReason, PrefersTheDevicesWords) {
  // The first number is the active connection's reason, the second the device's. With 3 and 8 the
  // device's wording wins; with 9 and 0, or 9 and 1, the device adds nothing and the connection's
  // wording is used. With 0 and 0 both numbers go into the text.
  EXPECT_EQ(activationFailureReason(3, 8), "the password was wrong");
  EXPECT_EQ(activationFailureReason(9, 0), "no password was given");
  EXPECT_EQ(activationFailureReason(9, 1), "no password was given");
  EXPECT_EQ(activationFailureReason(0, 0), "NetworkManager gave no reason (0/0)");
}

}  // namespace
}  // namespace vellastra
