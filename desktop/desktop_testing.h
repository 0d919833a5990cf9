#pragma once

// Test aid: a controller on loopback with the test's own main loop, and the
// desktop's services with fakes, a real autostart entry and a scratch home.

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/link_controller.h"
#include "app/manual_main_loop_testing.h"
#include "core/bridge/sim_bridge_fixture_testing.h"
#include "desktop/autostart_entry.h"
#include "desktop/fake_desktop.h"
#include "desktop/status_menu.h"

namespace vellastra::testing {

// The logger, when a test starts one, is the simulator of SimBridgeFixture;
// the bridge is the controller's own.
class DesktopFixture : public SimBridgeFixture {
 protected:
  void TearDown() override {
    controller_.reset();
    SimBridgeFixture::TearDown();
    std::filesystem::remove_all(home_);
  }

  // Installed like a package, unless a test says otherwise.
  DesktopServices services(const std::filesystem::path& application = "/usr/bin/vellastra") {
    DesktopLocations locations =
        DesktopLocations::of({{"XDG_CONFIG_HOME", (home_ / "config").string()},
                              {"XDG_STATE_HOME", (home_ / "state").string()}},
                             home_, application);
    autostart_ = std::make_shared<AutostartEntry>(locations.autostartFile, locations.application);
    return {platform_, storedSettings_, autostart_, locations};
  }

  // A controller whose bridge listens on a port of the system's choosing,
  // whose looks find the logger at once, and whose jobs run as they are
  // asked for; what they post waits for the test's main loop.
  std::shared_ptr<LinkController> makeController() {
    LinkController::Options options;
    options.sighting = [this](double) {
      ++looks_;
      return DeviceSighting("127.0.0.1", std::nullopt, false, KeepaliveState::answering,
                            std::nullopt);
    };
    options.watchQueue = std::make_shared<InlineExecutor>();
    options.jobQueue = std::make_shared<InlineExecutor>();
    options.diagnose.probeAttempts = 1;
    options.diagnose.probeWait = 0.3;
    options.diagnose.interfaces = [] { return std::vector<LocalInterface>{}; };
    LinkConfig config = sim_ ? simLogger() : unnamedLoopbackLogger();
    controller_ = LinkController::create(config, 0, loop_, std::move(options));
    return controller_;
  }

  std::filesystem::path home_ = std::filesystem::temp_directory_path() /
                                ("vellastra-desktop-" + std::to_string(::getpid()) + "-" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::shared_ptr<FakePlatform> platform_ = std::make_shared<FakePlatform>();
  std::shared_ptr<FakeSettingsStore> storedSettings_ = std::make_shared<FakeSettingsStore>();
  std::shared_ptr<AutostartEntry> autostart_;
  std::shared_ptr<ManualMainLoop> loop_ = std::make_shared<ManualMainLoop>();
  std::shared_ptr<LinkController> controller_;
  FakeTray tray_;
  int looks_ = 0;
};

}  // namespace vellastra::testing
