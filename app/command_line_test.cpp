#include "app/command_line.h"

#include <gtest/gtest.h>

namespace vellastra {
namespace {

// The views point into string literals, which last as long as the program, so cases may be copied
// freely.
struct Case {
  std::vector<std::string_view> arguments;
  CommandLine expected;
};

// Starts from the defaults and applies one change, so that a case names only the fields its
// arguments are meant to set.
CommandLine with(auto change) {
  CommandLine line;
  change(line);
  return line;
}

TEST(CommandLineTest, ReadsArgumentsLeftToRight) {
  const std::vector<Case> cases = {
      {{}, {}},
      {{"--headless"}, with([](auto& l) { l.headless = true; })},
      {{"--port", "+8080"}, with([](auto& l) { l.port = 8080; })},
      {{"--port", "9000", "--port", "9001"}, with([](auto& l) { l.port = 9001; })},
      {{"--port=8080"}, with([](auto& l) { l.port = 8080; })},
      {{"--port=9000", "--port", "9001"}, with([](auto& l) { l.port = 9001; })},
      {{"--save-new-to=a=b"}, with([](auto& l) { l.saveFolder = "a=b"; })},
      {{"--save-new-to="}, with([](auto& l) { l.saveFolder = ""; })},
      {{"--device", "127.0.0.1:4000"}, with([](auto& l) { l.device = "127.0.0.1:4000"; })},
      {{"--device=10.0.0.7", "--device", "-v"}, with([](auto& l) { l.device = "-v"; })},
      {{"--keepalive-port", "36010"}, with([](auto& l) { l.keepalivePort = "36010"; })},
      {{"--keepalive-port=x"}, with([](auto& l) { l.keepalivePort = "x"; })},
      {{"--save-new-to", "--headless"}, with([](auto& l) { l.saveFolder = "--headless"; })},
      {{"--save-new-to", "a", "--save-new-to", "b"}, with([](auto& l) { l.saveFolder = "b"; })},
      {{"--save-new-to", "-v"}, with([](auto& l) { l.saveFolder = "-v"; })},
      {{"--headless", "--join-when-seen"}, with([](auto& l) {
         l.headless = true;
         l.joinWhenSeen = true;
       })},
      {{"-v"}, with([](auto& l) { l.verbose = true; })},
      {{"--verbose"}, with([](auto& l) { l.verbose = true; })},
      {{"-h", "--port", "1"}, with([](auto& l) { l.help = true; })},
      {{"--headless", "--version"}, with([](auto& l) {
         l.headless = true;
         l.version = true;
       })},
      {{"--version", "--headless"}, with([](auto& l) { l.version = true; })},
      {{"-v", "--version"}, with([](auto& l) {
         l.verbose = true;
         l.version = true;
       })},
      {{"--version", "-v", "--port", "1"}, with([](auto& l) { l.version = true; })},
      {{"--help"}, with([](auto& l) { l.help = true; })},
      {{"--headless", "--help", "--port", "1"}, with([](auto& l) {
         l.headless = true;
         l.help = true;
       })},
      {{"--help", "--version"}, with([](auto& l) { l.help = true; })},
      {{"--version", "--help"}, with([](auto& l) { l.version = true; })},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (auto a : c.arguments) shown += "[" + std::string(a) + "] ";
    EXPECT_EQ(parseCommandLine(c.arguments), c.expected) << shown;
  }
}

// Whatever is not understood is ignored, as before, but said on standard
// error, so that a typo does not silently start the tray application.
TEST(CommandLineTest, WarnsAboutWhatItIgnores) {
  struct Warned {
    std::vector<std::string_view> arguments;
    std::vector<std::string> warnings;
    bool headless = false;
  };
  const std::vector<Warned> cases = {
      {{"--headles"}, {"ignoring unknown option '--headles' (did you mean --headless?)"}},
      {{"headless"}, {"ignoring 'headless' (did you mean --headless?)"}},
      {{"-headless", "--headless"},
       {"ignoring unknown option '-headless' (did you mean --headless?)"},
       true},
      {{"--prot=8080"}, {"ignoring unknown option '--prot=8080' (did you mean --port?)"}},
      {{"--verison"}, {"ignoring unknown option '--verison' (did you mean --version?)"}},
      {{"--hepl"}, {"ignoring unknown option '--hepl' (did you mean --help?)"}},
      {{"--frobnicate", "x", "-q"},
       {"ignoring unknown option '--frobnicate'", "ignoring 'x'", "ignoring unknown option '-q'"}},
      {{"--headless=yes"}, {"ignoring '--headless=yes': --headless takes no value"}},
      {{"--headless", "--port"}, {"ignoring --port: it needs a value after it"}, true},
      {{"--save-new-to"}, {"ignoring --save-new-to: it needs a value after it"}},
      {{"--device"}, {"ignoring --device: it needs a value after it"}},
      {{"--keepalive-port"}, {"ignoring --keepalive-port: it needs a value after it"}},
      // A port that the rule rejects leaves the port as it was, and nothing
      // after --help is read.
      {{"--port", "abc", "--help", "--nonsense"},
       {"ignoring --port=abc (not a port number from 1 to 65535); using 47815."}},
      {{"--port", "0"}, {"ignoring --port=0 (not a port number from 1 to 65535); using 47815."}},
      {{"--port", "-0"}, {"ignoring --port=-0 (not a port number from 1 to 65535); using 47815."}},
      {{"--port", "65536"},
       {"ignoring --port=65536 (not a port number from 1 to 65535); using 47815."}},
      {{"--port", " 80"},
       {"ignoring --port= 80 (not a port number from 1 to 65535); using 47815."}},
      {{"--port="}, {"ignoring --port= (not a port number from 1 to 65535); using 47815."}},
  };
  for (const auto& c : cases) {
    const CommandLine line = parseCommandLine(c.arguments);
    EXPECT_EQ(line.warnings, c.warnings) << c.arguments.front();
    EXPECT_EQ(line.headless, c.headless) << c.arguments.front();
    EXPECT_EQ(line.port, defaultBridgePort) << c.arguments.front();
  }
}

// What the user set for the logger, on the command line over the variables;
// what cannot be used is said and left out, and a bad option leaves its
// variable in place.
TEST(CommandLineTest, LinkSettingsFromTheOptionsOverTheVariables) {
  struct Linked {
    std::vector<std::string_view> arguments;
    std::map<std::string, std::string> environment;
    std::string device;
    std::uint16_t keepalivePort;
    std::vector<std::string> warnings;
  };
  const std::map<std::string, std::string> simulator = {{"KARTSYNC_DEVICE", "127.0.0.1:5000"},
                                                        {"KARTSYNC_KEEPALIVE_PORT", "5001"}};
  const std::vector<Linked> cases = {
      {{}, {}, "10.0.0.1:2000", 36002, {}},
      {{}, simulator, "127.0.0.1:5000", 5001, {}},
      {{"--device", "127.0.0.1:6000", "--keepalive-port=6001"},
       simulator,
       "127.0.0.1:6000",
       6001,
       {}},
      // An option that wins over a variable: the variable is not read.
      {{"--device", "localhost:6000", "--keepalive-port", "6001"},
       {{"KARTSYNC_DEVICE", "bogus"}, {"KARTSYNC_KEEPALIVE_PORT", "x"}},
       "127.0.0.1:6000",
       6001,
       {}},
      {{"--device", "bogus", "--keepalive-port", "0"},
       simulator,
       "127.0.0.1:5000",
       5001,
       {"ignoring --device=bogus (not an IPv4 address or host:port); using 127.0.0.1:5000.",
        "ignoring --keepalive-port=0 (not a port number from 1 to 65535); using 5001."}},
      {{"--device=127.0.0.1:444211"},
       {},
       "127.0.0.1:2000",
       36002,
       {"ignoring --device=127.0.0.1:444211 (its port is not a port number from 1 to 65535); "
        "using 127.0.0.1:2000."}},
      {{},
       {{"KARTSYNC_DEVICE", "bogus"}},
       "10.0.0.1:2000",
       36002,
       {"ignoring KARTSYNC_DEVICE=bogus (not an IPv4 address or host:port); using "
        "10.0.0.1:2000."}},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (auto a : c.arguments) shown += "[" + std::string(a) + "] ";
    std::vector<std::string> warnings;
    const LinkConfig config = linkConfigFor(parseCommandLine(c.arguments), c.environment, warnings);
    EXPECT_EQ(config.deviceHost + ":" + std::to_string(config.tcpPort), c.device) << shown;
    EXPECT_EQ(config.keepalivePort, c.keepalivePort) << shown;
    EXPECT_EQ(warnings, c.warnings) << shown;
  }
}

TEST(CommandLineTest, HelpNamesEveryOptionAndVariable) {
  const std::string help = helpText();
  for (const char* word :
       {"--headless", "--port N", "--device ADDR[:PORT]", "--keepalive-port N", "--save-new-to DIR",
        "--verbose", "--version", "-h, --help", "(--port=47816)", "default 47815",
        "KARTSYNC_DEVICE", "KARTSYNC_KEEPALIVE_PORT", "KARTSYNC_TIMEOUT_MS",
        "KARTSYNC_RETRY_DELAY_MS", "KARTSYNC_KEEPALIVE_STALL_MS", "KARTSYNC_ATTEMPTS",
        "(default 10.0.0.1:2000)", "(default 15000);", "connect limit (5000)"}) {
    EXPECT_NE(help.find(word), std::string::npos) << word;
  }
}

}  // namespace
}  // namespace vellastra
