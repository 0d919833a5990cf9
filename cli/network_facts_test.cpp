/*
 * Feeds made-up interfaces and routes to offNetworkFailure and checks both when it refuses and
 * what it says. The network of the computer running the test plays no part, since NetworkFacts is
 * filled by hand and not by ofThisComputer.
 */
#include "cli/network_facts.h"

#include <gtest/gtest.h>

namespace vellastra {
namespace {

// The addresses here are data only: nothing is sent to them.
TEST(OffNetworkFailureTest, AtOnceOnlyWhenThisComputerCannotBeOnTheLoggersNetwork) {
  const LocalInterface wifi{"wlan0", "10.0.0.7"};
  const LocalInterface home{"eth0", "192.168.1.5"};
  // setDevice marks the address as the user's own choice, which lifts the rule that an interface
  // must be on the logger's network.
  const auto userSet = [](const std::string& address) {
    LinkConfig config;
    config.setDevice(address);
    return config;
  };
  struct Case {
    const char* what;
    LinkConfig config;
    NetworkFacts facts;
    std::optional<std::string> message;  // absent: the attempts go ahead
  };
  const std::string noAddress =
      "No 10.0.0.x address, so this computer is not on the MyChron's Wi-Fi.";
  // With no network at all both checks would refuse; expecting noAddress there pins the address
  // check as the first of the two.
  const std::vector<Case> cases = {
      {"on the logger's Wi-Fi", LinkConfig(), {{home, wifi}, true}, std::nullopt},
      {"at home", LinkConfig(), {{home}, true}, noAddress},
      {"with no network at all", LinkConfig(), {{}, false}, noAddress},
      {"on it, without a route",
       LinkConfig(),
       {{wifi}, false},
       "This computer has no route to 10.0.0.1, so it is not on the MyChron's Wi-Fi."},
      // An address set by hand may be reached through a router.
      {"an address set by hand", userSet("192.0.2.1"), {{home}, true}, std::nullopt},
      {"an address set by hand without a route",
       userSet("192.0.2.1"),
       {{home}, false},
       "This computer has no route to 192.0.2.1, so it is not on the MyChron's Wi-Fi."},
      {"the simulator on loopback", userSet("127.0.0.1:5000"), {{}, true}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto failure = offNetworkFailure(c.config, c.facts);
    // ASSERT, not EXPECT: the lines below read both optionals, so a mismatch has to end the test
    // here.
    ASSERT_EQ(failure.has_value(), c.message.has_value());
    if (!failure) continue;
    EXPECT_EQ(failure->at("error"), "unreachable");
    EXPECT_EQ(failure->at("message"), *c.message);
    const std::string advice = failure->at("advice");
    // Only the two ends of the advice are compared, as the middle depends on whether setting an
    // address by hand is suggested.
    EXPECT_TRUE(
        advice.starts_with("Switch the logger's Wi-Fi on (Menu > Wi-Fi: AUTO or ON), join "
                           "its network in the Wi-Fi menu (AiM-MYC5- and its serial number"))
        << advice;
    EXPECT_TRUE(advice.ends_with("For a step-by-step check, run `kartsync diagnose`.")) << advice;
    // Setting an address by hand is advice for the logger's own network.
    EXPECT_EQ(advice.find("set one by hand") != std::string::npos, *c.message == noAddress)
        << advice;
  }
}

}  // namespace
}  // namespace vellastra
