#include "app/application_wording.h"

#include <sys/socket.h>

#include <cerrno>
#include <regex>

#include <gtest/gtest.h>

#include "app/link_controller.h"
#include "app/link_state.h"
#include "app/manual_main_loop_testing.h"
#include "core/bridge/bridge_server.h"
#include "core/check/diagnose.h"
#include "core/link/device_connection.h"
#include "core/link/device_error.h"
#include "core/link/loopback_ports_testing.h"
#include "core/link/socket_error.h"

namespace vellastra {
namespace {

// Every text this program shows or writes that could send the user somewhere,
// as the given mode words it.
std::vector<std::string> userTexts(RunMode mode) {
  useApplicationWording(mode);
  std::vector<std::string> texts = {
      DeviceError::unreachable("").advice(),
      DeviceError::unexpected("").advice(),
      DeviceError::cancelled(stoppedMessage).description(),
      unreachableMessage(SocketError::connect(EHOSTUNREACH, "No route to host"), "10.0.0.1", 2000)
          .english(),
      listeningFailure(EADDRINUSE, 47815, true).description(),
      hint(LinkState{.phase = LinkPhase::silent("10.0.0.7"),
                     .last = {},
                     .stopping = false,
                     .secondsLeft = {}})
          .value(),
      Wording::runner,
  };

  LinkController::Options options;
  options.startBridge = [] { throw SocketError::io(EADDRINUSE, "taken"); };
  options.snapshot = [] { return BridgeSnapshot(); };
  options.watchQueue = std::make_shared<InlineExecutor>();
  options.jobQueue = std::make_shared<InlineExecutor>();
  auto controller = LinkController::create(LinkConfig(), 47815, std::make_shared<ManualMainLoop>(),
                                           std::move(options));
  controller->startBridge();
  texts.push_back(controller->state().phase.text());

  // The connection check's report, once on the logger's network and once
  // not, against a loopback port that refuses.
  LoopbackPort refusing(SOCK_STREAM), silent(SOCK_DGRAM);
  for (const std::vector<LocalInterface>& interfaces :
       {std::vector<LocalInterface>{{"wlan0", "127.0.0.2"}}, std::vector<LocalInterface>{}}) {
    LinkConfig config;
    config.setDevice("127.0.0.1:" + std::to_string(refusing.port()));
    config.keepalivePort = silent.port();
    config.connectTimeout = 1.0;
    SightingLimits check;
    check.probeAttempts = 1;
    check.probeWait = 0.05;
    check.interfaces = [interfaces] { return interfaces; };
    Diagnose diagnose(config, check);
    diagnose.echo = {};
    diagnose.run();
    texts.insert(texts.end(), diagnose.lines().begin(), diagnose.lines().end());
  }
  useApplicationWording(RunMode::application);
  return texts;
}

TEST(ApplicationWordingTest, TextsNameNoPlaceTheUserCannotReach) {
  // Places of another desktop in every mode; the menu only where there is one.
  const std::regex anywhere(
      R"(\bMac\b|macOS|Finder|System Settings|Login Items|Terminal|menu.bar)");
  // These two phrases are right in application mode, which has the menu and the button, so they
  // are searched for only in headless texts.
  const std::regex headlessOnly(R"(Vellastra menu|Try Again)");
  for (RunMode mode : {RunMode::application, RunMode::headless}) {
    const bool headless = mode == RunMode::headless;
    for (const std::string& text : userTexts(mode)) {
      EXPECT_FALSE(std::regex_search(text, anywhere)) << text;
      if (headless) {
        EXPECT_FALSE(std::regex_search(text, headlessOnly)) << text;
      }
    }
  }
}

TEST(ApplicationWordingTest, EachModePointsAtWhatItHas) {
  struct Case {
    RunMode mode;
    std::string diagnose;
    std::string stopped;
    std::string bridgeRetry;
  };
  const Case cases[] = {
      {RunMode::application, "choose Check the Connection in the Vellastra menu",
       "Stopped from the Vellastra menu.", "choose Try Again"},
      // The command-line front end offers the check; a stop comes by signal.
      {RunMode::headless, "run `kartsync diagnose`", "Stopped by SIGUSR1.",
       "start Vellastra again"},
  };
  // Application mode comes first and headless second, so the second round also shows that each of
  // the three mode strings is replaced.
  for (const Case& c : cases) {
    useApplicationWording(c.mode);
    EXPECT_EQ(Wording::diagnose, c.diagnose);
    EXPECT_EQ(Wording::stopped, c.stopped);
    EXPECT_EQ(ApplicationWording::bridgeRetry, c.bridgeRetry);
    EXPECT_EQ(Wording::localNetworkApp, "Vellastra");
    // The runner's name is set ahead of the mode branch, so the same value is expected in both
    // rounds.
    EXPECT_EQ(Wording::runner, "Vellastra (tray app)");
  }
  useApplicationWording(RunMode::application);
}

}  // namespace
}  // namespace vellastra
