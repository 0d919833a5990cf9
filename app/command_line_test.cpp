#include "app/command_line.h"

#include <gtest/gtest.h>

namespace vellastra {
namespace {

struct Case {
  std::vector<std::string_view> arguments;
  CommandLine expected;
};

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
      {{"--port"}, {}},
      {{"--save-new-to"}, {}},
      {{"--headless", "--save-new-to"}, with([](auto& l) { l.headless = true; })},
      {{"--save-new-to", "--headless"}, with([](auto& l) { l.saveFolder = "--headless"; })},
      {{"--save-new-to", "a", "--save-new-to", "b"}, with([](auto& l) { l.saveFolder = "b"; })},
      {{"--save-new-to", "-v"}, with([](auto& l) { l.saveFolder = "-v"; })},
      {{"-v"}, with([](auto& l) { l.verbose = true; })},
      {{"--verbose"}, with([](auto& l) { l.verbose = true; })},
      {{"--unknown", "x", "-h"}, {}},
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

TEST(CommandLineTest, HelpNamesEveryOptionAndVariable) {
  const std::string help = helpText();
  for (const char* word :
       {"--headless", "--port N", "--save-new-to DIR", "--verbose", "--version", "--help",
        "default 47815", "KARTSYNC_DEVICE", "KARTSYNC_KEEPALIVE_PORT", "KARTSYNC_TIMEOUT_MS",
        "KARTSYNC_RETRY_DELAY_MS", "KARTSYNC_KEEPALIVE_STALL_MS", "KARTSYNC_ATTEMPTS",
        "(default 10.0.0.1:2000)", "(default 15000);", "connect limit (5000)"}) {
    EXPECT_NE(help.find(word), std::string::npos) << word;
  }
}

}  // namespace
}  // namespace vellastra
