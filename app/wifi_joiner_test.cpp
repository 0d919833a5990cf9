#include "app/wifi_joiner.h"

#include <gtest/gtest.h>

#include "app/manual_main_loop_testing.h"
#include "core/wifi/network_manager_mock_testing.h"
#include "e2e/e2e_testing.h"
#include "sim/quiet_simulator_testing.h"
#include "sim/session_generator.h"

namespace vellastra {
namespace {

namespace fs = std::filesystem;
using testing::NetworkManagerMock;

constexpr const char* homeProfile = "/org/freedesktop/NetworkManager/Settings/home";
constexpr const char* mychron5Point = "/org/freedesktop/NetworkManager/AccessPoint/mychron5";

DeviceSighting nobodyAround() {
  return {"10.0.0.1", std::nullopt, false, KeepaliveState::notChecked, std::nullopt};
}

// The joiner on a main loop and queues of the test's own, with the mock's
// NetworkManager and a controller whose looks and bridge state the test sets,
// saving from the simulator.
class WifiJoinerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::dbusmockAvailable()) {
      FAIL() << "needs python3-dbusmock and dbus-daemon (scripts/setup installs them)";
    }
    ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    fs::permissions(runtime_.path(), fs::perms::owner_all);
    mock = std::make_unique<NetworkManagerMock>();
    device = mock->addWifiDevice();
    mock->addHomeNetwork(device);
    logger = sim::startQuietSimulator(sim::generateSessions(2, 34, {3000, 4000}));
    LinkConfig config;
    config.setDevice("127.0.0.1:" + std::to_string(logger->tcpPort()));
    config.keepalivePort = logger->udpPort();
    LinkController::Options options;
    options.startBridge = [] {};
    options.snapshot = [this] { return snapshot; };
    options.sighting = [](double) { return nobodyAround(); };
    options.watchQueue = std::make_shared<InlineExecutor>();
    options.jobQueue = std::make_shared<InlineExecutor>();
    controller = LinkController::create(config, 1, loop, std::move(options));
    controller->start();
    loop->runPending();

    WifiJoinerOptions wifi;
    wifi.lookEvery = 1.0;
    wifi.goneEvery = 1.0;
    wifi.loggerAnswers = [] { return true; };
    wifi.queue = std::make_shared<InlineExecutor>();
    wifi.wifi.activation = 0.5;
    wifi.wifi.scanWait = 0;
    joiner = WifiJoiner::create(controller, loop, std::move(wifi));
    joiner->onEvent = [this](const WifiEvent& event) { events.push_back(event.kind); };
    joiner->onVisitSaved = [this](const SaveResult& result) { saves.push_back(result); };
    joiner->start();
  }

  // One second of the joiner, and all that follows from it.
  void second() {
    loop->tick();
    loop->runPending();
  }

  testing::ScratchFolder runtime_{"wifi-joiner-runtime"};
  testing::ScratchFolder folder_{"wifi-joiner-sessions"};
  std::unique_ptr<NetworkManagerMock> mock;
  std::string device;
  std::unique_ptr<sim::Simulator> logger;
  std::shared_ptr<ManualMainLoop> loop = std::make_shared<ManualMainLoop>();
  BridgeSnapshot snapshot;
  std::shared_ptr<LinkController> controller;
  std::shared_ptr<WifiJoiner> joiner;
  std::vector<WifiEvent::Kind> events;
  std::vector<SaveResult> saves;
};

TEST_F(WifiJoinerTest, SavesOnSightOncePerAppearanceAndComesBack) {
  using Kind = WifiEvent::Kind;
  joiner->setSaveOnSight(true, SessionFolder(folder_.path()));
  second();
  EXPECT_TRUE(events.empty());  // nothing in range yet

  mock->addAccessPoint(device, "mychron5", "AiM-MYC5-4711", 60);
  second();
  EXPECT_EQ(events, (std::vector<Kind>{Kind::joined, Kind::back}));
  ASSERT_EQ(saves.size(), 1u);
  EXPECT_EQ(saves[0].kind, SaveResult::Case::saved);
  EXPECT_EQ(saves[0].files.size(), 2u);
  EXPECT_EQ(mock->activeProfileOf(device), homeProfile);

  // Still in range: no second visit.
  for (int i = 0; i < 3; ++i) second();
  EXPECT_EQ(saves.size(), 1u);

  // Gone and back: one more.
  mock->removeAccessPoint(device, mychron5Point);
  second();
  mock->addAccessPoint(device, "mychron5", "AiM-MYC5-4711", 60);
  second();
  EXPECT_EQ(saves.size(), 2u);
  EXPECT_EQ(mock->activeProfileOf(device), homeProfile);
}

TEST_F(WifiJoinerTest, NeverVisitsWhileThePageDownloads) {
  mock->addAccessPoint(device, "mychron5", "AiM-MYC5-4711", 60);
  snapshot.busy = true;
  snapshot.transfer = TransferProgress{"a_0001.xrz", 10, 100};
  controller->publish();
  joiner->setSaveOnSight(true, SessionFolder(folder_.path()));
  second();
  second();
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(mock->activeProfileOf(device), homeProfile);

  snapshot = {};
  controller->publish();
  second();
  EXPECT_EQ(saves.size(), 1u);
}

TEST_F(WifiJoinerTest, OffersTheNetworkAndComesBackWhenItGoes) {
  using Kind = WifiEvent::Kind;
  mock->addAccessPoint(device, "mychron5", "AiM-MYC5-4711", 60);
  second();
  ASSERT_EQ(joiner->networks().size(), 1u);
  EXPECT_EQ(joiner->networks()[0].ssid, "AiM-MYC5-4711");

  joiner->join("AiM-MYC5-4711");
  loop->runPending();
  ASSERT_TRUE(joiner->joined());
  EXPECT_NE(mock->activeProfileOf(device), homeProfile);
  second();
  EXPECT_TRUE(joiner->joined());  // still there

  mock->removeAccessPoint(device, mychron5Point);
  second();
  EXPECT_EQ(events, (std::vector<Kind>{Kind::joined, Kind::gone, Kind::back}));
  EXPECT_FALSE(joiner->joined());
  EXPECT_EQ(mock->activeProfileOf(device), homeProfile);
}

}  // namespace
}  // namespace vellastra
