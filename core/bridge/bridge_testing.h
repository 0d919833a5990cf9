#pragma once

// A bridge on an ephemeral loopback port with short limits, for the tests.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/bridge/bridge_server.h"
#include "core/bridge/http_client_testing.h"
#include "core/link/link_config.h"

namespace vellastra::testing {

inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

// Short limits, and no interface on the logger's network unless a test says so.
inline BridgeTimings quickTimings() {
  BridgeTimings timings;
  timings.readTimeout = 3.0;
  timings.sendTimeout = 5.0;
  timings.pageWait = 5.0;
  timings.sighting.probeWait = 0.2;
  timings.sighting.greetWithin = 1.0;
  timings.sighting.interfaces = [] { return std::vector<LocalInterface>{}; };
  return timings;
}

// A probe wait for a logger that answers the keepalive at once: only reached
// when the answer never comes, so a loaded machine cannot make it look late.
inline constexpr double answeredProbeWait = 10.0;

// The website's origin (a function: siteHost lives in another translation unit).
inline const std::string& site() {
  static const std::string origin = "https://" + siteHost;
  return origin;
}

// A logger on 127.0.0.1 that the user did not name: nothing is ever sent to it.
inline LinkConfig unnamedLoopbackLogger() {
  LinkConfig config;
  config.deviceHost = "127.0.0.1";
  return config;
}

class BridgeFixture : public ::testing::Test {
 protected:
  void startBridge(LinkConfig config = unnamedLoopbackLogger(),
                   BridgeTimings timings = quickTimings()) {
    server_ = std::make_shared<BridgeServer>(0, std::move(config), std::move(timings));
    server_->start();
    port_ = server_->port();
  }

  void TearDown() override {
    if (!server_) return;
    EXPECT_TRUE(eventually([&] { return server_->openConnections() == 0; },
                           std::chrono::milliseconds(15000)));
    server_.reset();
  }

  std::optional<HttpReply> get(std::string_view path,
                               std::optional<std::string_view> origin = std::nullopt) {
    return ask(port_, getRequest(port_, path, origin));
  }

  std::shared_ptr<BridgeServer> server_;
  std::uint16_t port_ = 0;
};

}  // namespace vellastra::testing
