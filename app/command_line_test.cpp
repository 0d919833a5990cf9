/*
 * Runs parseCommandLine() over tables of argument lists and checks the help text for its key
 * words. The first table compares the whole CommandLine, so a field that changes unasked or a
 * stray warning fails the case. The second looks at the warnings, word for word and in order,
 * together with the headless flag and the port. Cases are independent of each other, since the
 * parser returns a fresh result for each list.
 */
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
  // An expected value of {} stands for all defaults, including an empty warnings list; this is how
  // the rejected ports are shown to pass without a message. The pairs with "--version" and
  // "--help" in both orders show that the first one read ends the reading.
  const std::vector<Case> cases = {
      {{}, {}},
      {{"--headless"}, with([](auto& l) { l.headless = true; })},
      {{"--port", "+8080"}, with([](auto& l) { l.port = 8080; })},
      {{"--port", "9000", "--port", "9001"}, with([](auto& l) { l.port = 9001; })},
      // A rejected value keeps what an earlier --port set.
      {{"--port", "9000", "--port", "abc"}, with([](auto& l) { l.port = 9000; })},
      {{"--port", "0"}, {}},
      {{"--port", "abc"}, {}},
      {{"--port", "-5"}, {}},
      {{"--port", "-0"}, {}},
      {{"--port", ""}, {}},
      {{"--port", "65536"}, {}},
      {{"--port", " 80"}, {}},
      {{"--port", "+"}, {}},
      {{"--port=8080"}, with([](auto& l) { l.port = 8080; })},
      {{"--port=", "--port=abc"}, {}},
      {{"--port=9000", "--port", "9001"}, with([](auto& l) { l.port = 9001; })},
      {{"--save-new-to=a=b"}, with([](auto& l) { l.saveFolder = "a=b"; })},
      {{"--save-new-to="}, with([](auto& l) { l.saveFolder = ""; })},
      {{"--device", "127.0.0.1:4000"}, with([](auto& l) { l.device = "127.0.0.1:4000"; })},
      {{"--device=10.0.0.7", "--device", "-v"}, with([](auto& l) { l.device = "-v"; })},
      {{"--save-new-to", "--headless"}, with([](auto& l) { l.saveFolder = "--headless"; })},
      {{"--save-new-to", "a", "--save-new-to", "b"}, with([](auto& l) { l.saveFolder = "b"; })},
      {{"--save-new-to", "-v"}, with([](auto& l) { l.saveFolder = "-v"; })},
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
    // Brackets around each argument keep empty ones and those with spaces visible in a failure
    // message.
    for (auto a : c.arguments) shown += "[" + std::string(a) + "] ";
    EXPECT_EQ(parseCommandLine(c.arguments), c.expected) << shown;
  }
}

// Whatever is not understood is ignored, as before, but said on standard
// error, so that a typo does not silently start the tray application.
TEST(CommandLineTest, WarnsAboutWhatItIgnores) {
  // headless defaults to false, so only the cases that also pass a correct "--headless" have to
  // say so.
  struct Warned {
    std::vector<std::string_view> arguments;
    std::vector<std::string> warnings;
    bool headless = false;
  };
  // "verison" is one swap away from "version" but three edits from "verbose", which is too far, so
  // the suggestion is clear. "x" and "-q" are too short for a suggestion, and "frobnicate" is
  // close to nothing.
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
      // A value the port rule rejects stays without a message, and nothing
      // after --help is read.
      {{"--port", "abc", "--help", "--nonsense"}, {}},
  };
  for (const auto& c : cases) {
    const CommandLine line = parseCommandLine(c.arguments);
    // Every case has at least one argument, which front() needs; an empty list would belong in the
    // table above.
    EXPECT_EQ(line.warnings, c.warnings) << c.arguments.front();
    EXPECT_EQ(line.headless, c.headless) << c.arguments.front();
    // No case here gives a usable port: "--prot=8080" is unknown, "--port" lacks its value and
    // "abc" does not parse.
    EXPECT_EQ(line.port, defaultBridgePort) << c.arguments.front();
  }
}

TEST(CommandLineTest, HelpNamesEveryOptionAndVariable) {
  const std::string help = helpText();
  // Some of these words, such as KARTSYNC_ATTEMPTS and the connect limit, are not in helpText()
  // itself but in the part that environmentHelp() adds.
  for (const char* word :
       {"--headless", "--port N", "--device ADDR[:PORT]", "--save-new-to DIR", "--verbose",
        "--version", "-h, --help", "(--port=47816)", "default 47815", "KARTSYNC_DEVICE",
        "KARTSYNC_KEEPALIVE_PORT", "KARTSYNC_TIMEOUT_MS", "KARTSYNC_RETRY_DELAY_MS",
        "KARTSYNC_KEEPALIVE_STALL_MS", "KARTSYNC_ATTEMPTS", "(default 10.0.0.1:2000)",
        "(default 15000);", "connect limit (5000)"}) {
    EXPECT_NE(help.find(word), std::string::npos) << word;
  }
}

}  // namespace
}  // namespace vellastra
