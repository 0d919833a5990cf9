/*
 * Checks how LinkConfig takes addresses, ports, times and attempt counts, and what it says about
 * values it leaves out. Most tests hand fromEnvironment a map of their own, so the variables of
 * the machine running them have no influence; one test sets real process variables and removes
 * them again. Rejected input is often checked by comparing the whole record with a default
 * LinkConfig, which also catches a change to a field the test does not name. The tables call
 * setDevice directly for its lenient rules and fromEnvironment for the strict ones.
 */
#include "core/link/link_config.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>

namespace vellastra {
namespace {

// One input for setDevice and the fields expected afterwards, starting from a fresh default
// config.
struct DeviceCase {
  const char* value;
  std::string host;
  std::uint16_t port;
  bool overridden;
};

TEST(LinkConfig, SetDevice) {
  // setDevice does not validate hosts, so "LOCALHOST" is stored as it stands: only the lower-case
  // spelling is replaced. Ports that fail to parse, such as "abc", "70000" or "2001:9", leave 2000
  // in place, while "+2001" is read as 2001.
  const DeviceCase cases[] = {
      {"10.0.0.1:2000", "10.0.0.1", 2000, false},
      {"10.0.0.1:2001", "10.0.0.1", 2001, true},
      {"192.168.4.1", "192.168.4.1", 2000, true},
      {"localhost:9000", "127.0.0.1", 9000, true},
      {"localhost", "127.0.0.1", 2000, true},
      {"LOCALHOST", "LOCALHOST", 2000, true},
      {"10.0.0.7:abc", "10.0.0.7", 2000, true},
      {"10.0.0.5:", "10.0.0.5", 2000, true},
      {"10.0.0.5:2001:9", "10.0.0.5", 2000, true},
      {"10.0.0.5::2001", "10.0.0.5", 2000, true},
      {"::10.0.0.5:2001", "10.0.0.5", 2001, true},
      {"10.0.0.5:+2001", "10.0.0.5", 2001, true},
      {"10.0.0.5:70000", "10.0.0.5", 2000, true},
      {"10.0.0.1:-0", "10.0.0.1", 0, true},
      {":::", "10.0.0.1", 2000, false},
      {"", "10.0.0.1", 2000, false},
  };
  // A new config per case, because a port left by one case would otherwise remain for the next one
  // that gives none.
  for (const auto& c : cases) {
    LinkConfig config;
    config.setDevice(c.value);
    EXPECT_EQ(config.deviceHost, c.host) << c.value;
    EXPECT_EQ(config.tcpPort, c.port) << c.value;
    EXPECT_EQ(config.overridden, c.overridden) << c.value;
  }
}

// The flag is derived from the current values on each call and is not sticky: going back to the
// factory address and port clears it.
TEST(LinkConfig, SetDeviceRecomputesOverridden) {
  LinkConfig config;
  config.setDevice("10.0.0.9:2001");
  ASSERT_TRUE(config.overridden);
  config.setDevice("10.0.0.1:2000");
  EXPECT_FALSE(config.overridden);
  // The factory address after KARTSYNC_KEEPALIVE_PORT (--device does that) is still an override.
  config = LinkConfig::fromEnvironment({{"KARTSYNC_KEEPALIVE_PORT", "5000"}});
  // Host and TCP port are now the factory ones; the flag holds because 5000 differs from the
  // factory keepalive port 36002.
  config.setDevice("10.0.0.1");
  EXPECT_TRUE(config.overridden);
}

TEST(LinkConfig, OnlyColonsLeaveTheRecordUnchanged) {
  LinkConfig config;
  config.setDevice("10.0.0.9:2001");
  // Taken after a change, so the comparison shows that "::" keeps the current values and does not
  // reset them to the defaults.
  const LinkConfig before = config;
  config.setDevice("::");
  EXPECT_EQ(config, before);
}

using Env = std::map<std::string, std::string>;

TEST(LinkConfig, EmptyEnvironmentGivesDefaults) {
  // HOME stands for an unrelated variable, which must have no effect.
  const LinkConfig config = LinkConfig::fromEnvironment(Env{{"HOME", "/root"}});
  EXPECT_EQ(config, LinkConfig());
  // The literals are repeated on purpose: comparing with LinkConfig() alone would still pass if a
  // default were changed.
  EXPECT_EQ(config.deviceHost, "10.0.0.1");
  EXPECT_EQ(config.tcpPort, 2000);
  EXPECT_EQ(config.keepalivePort, 36002);
  EXPECT_EQ(config.frameTimeout, 15.0);
  EXPECT_EQ(config.connectTimeout, 5.0);
  EXPECT_EQ(config.retryDelay, 1.0);
  EXPECT_EQ(config.attempts, 8);
  EXPECT_EQ(config.keepaliveInterval, 1.1);
  EXPECT_EQ(config.keepaliveStall, 4.0);
  EXPECT_EQ(config.streamQuiet, 2.0);
  EXPECT_FALSE(config.overridden);
}

TEST(LinkConfig, Device) {
  auto config = LinkConfig::fromEnvironment(Env{{"KARTSYNC_DEVICE", "127.0.0.1:4321"}});
  EXPECT_EQ(config.deviceHost, "127.0.0.1");
  EXPECT_EQ(config.tcpPort, 4321);
  EXPECT_TRUE(config.overridden);

  // Set but empty counts the same as unset.
  config = LinkConfig::fromEnvironment(Env{{"KARTSYNC_DEVICE", ""}});
  EXPECT_EQ(config, LinkConfig());
}

TEST(LinkConfig, KeepalivePort) {
  // The factory address alone would leave the flag false, so it can only come from the keepalive
  // variable. This also pins the order: applying the device second would recompute the flag to
  // false.
  auto config = LinkConfig::fromEnvironment(
      Env{{"KARTSYNC_DEVICE", "10.0.0.1:2000"}, {"KARTSYNC_KEEPALIVE_PORT", "36002"}});
  EXPECT_EQ(config.keepalivePort, 36002);
  EXPECT_TRUE(config.overridden);  // even for the factory value

  config = LinkConfig::fromEnvironment(Env{{"KARTSYNC_KEEPALIVE_PORT", "+5000"}});
  EXPECT_EQ(config.keepalivePort, 5000);

  // Too large, negative, with a leading space, with trailing text. Equality with the defaults also
  // proves that a refused port does not set the override flag.
  for (const char* rejected : {"65536", "-1", " 5000", "5000x"}) {
    config = LinkConfig::fromEnvironment(Env{{"KARTSYNC_KEEPALIVE_PORT", rejected}});
    EXPECT_EQ(config, LinkConfig()) << rejected;
  }
}

TEST(LinkConfig, Timeouts) {
  struct Case {
    const char* ms;
    double frame, connect;
  };
  // The connect limit follows the frame limit down but never above its default: 2000 ms gives 2
  // and 2, 30000 ms gives 30 and 5. Zero and negative numbers are taken as given; text that does
  // not parse leaves 15 and 5.
  const Case cases[] = {
      {"2000", 2.0, 2.0},   {"30000", 30.0, 5.0}, {"1e3", 1.0, 1.0},   {"0", 0.0, 0.0},
      {"-500", -0.5, -0.5}, {"15s", 15.0, 5.0},   {" 100", 15.0, 5.0},
  };
  for (const auto& c : cases) {
    const auto config = LinkConfig::fromEnvironment(Env{{"KARTSYNC_TIMEOUT_MS", c.ms}});
    EXPECT_EQ(config.frameTimeout, c.frame) << c.ms;
    EXPECT_EQ(config.connectTimeout, c.connect) << c.ms;
  }
}

TEST(LinkConfig, RetryDelayStallAndAttempts) {
  auto config = LinkConfig::fromEnvironment(Env{{"KARTSYNC_RETRY_DELAY_MS", "250"},
                                                {"KARTSYNC_KEEPALIVE_STALL_MS", "1500"},
                                                {"KARTSYNC_ATTEMPTS", "3"}});
  // Exact comparison works because 0.25 and 1.5 have exact binary forms.
  EXPECT_EQ(config.retryDelay, 0.25);
  EXPECT_EQ(config.keepaliveStall, 1.5);
  EXPECT_EQ(config.attempts, 3);
  // Times and attempts do not count as an override; only the address and the ports do.
  EXPECT_FALSE(config.overridden);

  // "0" and "-2" are whole numbers but fail the test for greater than 0; "1.5" and "two" are not
  // whole numbers at all.
  for (const char* rejected : {"0", "-2", "1.5", "two"}) {
    config = LinkConfig::fromEnvironment(Env{{"KARTSYNC_ATTEMPTS", rejected}});
    EXPECT_EQ(config.attempts, 8) << rejected;
  }
}

// "nan" used to give a 1 ms connect: a value that is not a finite number is
// ignored like any other that does not parse.
TEST(LinkConfig, NonFiniteMillisecondsAreIgnored) {
  const auto config = LinkConfig::fromEnvironment(Env{{"KARTSYNC_TIMEOUT_MS", "nan"},
                                                      {"KARTSYNC_RETRY_DELAY_MS", "inf"},
                                                      {"KARTSYNC_KEEPALIVE_STALL_MS", "-inf"}});
  EXPECT_EQ(config, LinkConfig());
}

// A value that cannot be used is left out with one sentence that names the
// variable, the value and what is used instead; an empty one silently.
TEST(LinkConfig, SaysWhatItLeavesOut) {
  // The device expected at the end defaults to the factory one, so only cases that change the
  // address spell it out.
  struct Case {
    Env env;
    std::vector<std::string> ignored;
    std::string device = "10.0.0.1:2000";
  };
  // The sentences are compared word for word. The value in use appears in the variable's own unit,
  // so times come back in milliseconds: 15 s as 15000.
  const std::vector<Case> cases = {
      {{{"KARTSYNC_DEVICE", "bogus"}},
       {"ignoring KARTSYNC_DEVICE=bogus (not an IPv4 address or host:port); using "
        "10.0.0.1:2000."}},
      {{{"KARTSYNC_DEVICE", "mychron.local:2000"}},
       {"ignoring KARTSYNC_DEVICE=mychron.local:2000 (not an IPv4 address or host:port); using "
        "10.0.0.1:2000."}},
      {{{"KARTSYNC_DEVICE", ":::"}},
       {"ignoring KARTSYNC_DEVICE=::: (not an IPv4 address or host:port); using 10.0.0.1:2000."}},
      // The host is taken, the port is not.
      {{{"KARTSYNC_DEVICE", "127.0.0.1:444211"}},
       {"ignoring KARTSYNC_DEVICE=127.0.0.1:444211 (its port is not a port number from 1 to "
        "65535); using 127.0.0.1:2000."},
       "127.0.0.1:2000"},
      {{{"KARTSYNC_DEVICE", "10.0.0.7:0"}},
       {"ignoring KARTSYNC_DEVICE=10.0.0.7:0 (its port is not a port number from 1 to 65535); "
        "using 10.0.0.7:2000."},
       "10.0.0.7:2000"},
      {{{"KARTSYNC_DEVICE", "localhost:9000"}}, {}, "127.0.0.1:9000"},
      {{{"KARTSYNC_DEVICE", "10.0.0.5:"}}, {}, "10.0.0.5:2000"},
      {{{"KARTSYNC_DEVICE", ""}, {"KARTSYNC_TIMEOUT_MS", ""}, {"KARTSYNC_ATTEMPTS", ""}}, {}},
      {{{"KARTSYNC_KEEPALIVE_PORT", "0"}},
       {"ignoring KARTSYNC_KEEPALIVE_PORT=0 (not a port number from 1 to 65535); using 36002."}},
      {{{"KARTSYNC_TIMEOUT_MS", "15s"}},
       {"ignoring KARTSYNC_TIMEOUT_MS=15s (not a number of milliseconds); using 15000."}},
      {{{"KARTSYNC_RETRY_DELAY_MS", "nan"}},
       {"ignoring KARTSYNC_RETRY_DELAY_MS=nan (not a number of milliseconds); using 1000."}},
      {{{"KARTSYNC_KEEPALIVE_STALL_MS", " 100"}},
       {"ignoring KARTSYNC_KEEPALIVE_STALL_MS= 100 (not a number of milliseconds); using 4000."}},
      {{{"KARTSYNC_ATTEMPTS", "0"}, {"KARTSYNC_DEVICE", "10.0.0.9"}},
       {"ignoring KARTSYNC_ATTEMPTS=0 (not a whole number greater than 0); using 8."},
       "10.0.0.9:2000"},
      // Whatever arrives stays one short line.
      {{{"KARTSYNC_DEVICE", "a\nb"}},
       {"ignoring KARTSYNC_DEVICE=a\\nb (not an IPv4 address or host:port); using "
        "10.0.0.1:2000."}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> ignored;
    const LinkConfig config = LinkConfig::fromEnvironment(c.env, &ignored);
    // Labels a failure with the value of the alphabetically first variable, since the map is
    // sorted by name.
    const std::string shown = c.env.empty() ? "" : c.env.begin()->second;
    EXPECT_EQ(ignored, c.ignored) << shown;
    EXPECT_EQ(config.deviceHost + ":" + std::to_string(config.tcpPort), c.device) << shown;
  }

  std::vector<std::string> ignored;
  LinkConfig::fromEnvironment({{"KARTSYNC_DEVICE", std::string(100000, 'x')}}, &ignored);
  // Has to be an ASSERT: the next line reads the first element, which must exist.
  ASSERT_EQ(ignored.size(), 1u);
  // The bound is loose: it shows that the 100000-character value was cut, without fixing the exact
  // length.
  EXPECT_LT(ignored[0].size(), 300u);
}

TEST(LinkConfig, ReadsTheProcessEnvironment) {
  ::setenv("KARTSYNC_ATTEMPTS", "5", 1);
  ::setenv("KARTSYNC_DEVICE", "localhost:7001", 1);
  // Read while the variables are set; they are removed before the checks so that later tests in
  // this process do not see them.
  const auto config = LinkConfig::fromEnvironment();
  ::unsetenv("KARTSYNC_ATTEMPTS");
  ::unsetenv("KARTSYNC_DEVICE");
  EXPECT_EQ(config.attempts, 5);
  EXPECT_EQ(config.deviceHost, "127.0.0.1");
  EXPECT_EQ(config.tcpPort, 7001);
}

TEST(LinkConfig, SiteHostComesFromTheBuild) {
  EXPECT_FALSE(siteHost.empty());
  EXPECT_EQ(siteHost.find('/'), std::string::npos);
}

}  // namespace
}  // namespace vellastra
