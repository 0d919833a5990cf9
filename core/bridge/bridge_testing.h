#pragma once

// A bridge on an ephemeral loopback port with short limits, for the tests.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "core/base/eventually_testing.h"
#include "core/bridge/bridge_server.h"
#include "core/bridge/http_client_testing.h"
#include "core/gate/gate_testing.h"
#include "core/gate/logger_gate.h"
#include "core/link/link_config.h"

namespace vellastra::testing {

// Short limits.
inline BridgeTimings quickTimings() {
  BridgeTimings timings;
  timings.readTimeout = 3.0;
  timings.sendTimeout = 5.0;
  timings.pageWait = 5.0;
  return timings;
}

// The website's origin (a function: siteHost lives in another translation unit).
inline const std::string& site() {
  static const std::string origin = "https://" + siteHost;
  return origin;
}

class BridgeFixture : public ::testing::Test {
 protected:
  // A bridge, not started, and the gate it takes, whose looks at the logger
  // have `sighting`.
  void makeBridge(LinkConfig config = unnamedLoopbackLogger(),
                  BridgeTimings timings = quickTimings(),
                  SightingLimits sighting = quickSighting()) {
    gate_ = std::make_shared<LoggerGate>(std::move(config), std::move(sighting));
    server_ = std::make_shared<BridgeServer>(0, gate_, std::move(timings));
  }

  void startBridge(LinkConfig config = unnamedLoopbackLogger(),
                   BridgeTimings timings = quickTimings(),
                   SightingLimits sighting = quickSighting()) {
    makeBridge(std::move(config), std::move(timings), std::move(sighting));
    server_->start();
    port_ = server_->port();
  }

  void TearDown() override {
    if (!server_) return;
    EXPECT_TRUE(eventually([&] { return server_->openConnections() == 0; },
                           std::chrono::milliseconds(15000)));
    server_.reset();
    gate_.reset();
  }

  std::optional<HttpReply> get(std::string_view path,
                               std::optional<std::string_view> origin = std::nullopt) {
    return ask(port_, getRequest(port_, path, origin));
  }

  std::shared_ptr<LoggerGate> gate_;
  std::shared_ptr<BridgeServer> server_;
  std::uint16_t port_ = 0;
};

}  // namespace vellastra::testing
