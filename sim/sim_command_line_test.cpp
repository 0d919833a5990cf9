/*
 * Checks how a list of argument strings becomes a SimCommand, without starting a simulator or
 * opening a socket. Three tests compare parsed fields with expected values: for no arguments, for
 * a pair of opposing flags, and for one long command line that mixes the value formats. The last
 * test feeds in bad input and looks at the exception text. The tests share no state, so they can
 * run in any order.
 */
#include "sim/sim_command_line.h"

#include <gtest/gtest.h>

namespace vellastra::sim {
namespace {

SimCommand parse(const std::vector<std::string>& arguments) {
  return parseSimCommandLine(arguments);
}

TEST(SimCommandLine, DefaultsAreTheLoggersPortsAndEightSessions) {
  const SimCommand command = parse({});
  EXPECT_EQ(command.options.bindAddress, "127.0.0.1");
  // SimOptions alone starts both ports at 0, so these two numbers show that the command line puts
  // its own defaults on top.
  EXPECT_EQ(command.options.tcpPort, 2000);
  EXPECT_EQ(command.options.udpPort, 36002);
  EXPECT_EQ(command.options.model, Model::fiveS);
  EXPECT_EQ(command.options.chunkSize, 4096u);
  EXPECT_TRUE(command.options.listHeader);
  // With neither a count nor sizes given, sessionCount() falls back to 8.
  EXPECT_EQ(command.sessionCount(), 8u);
  EXPECT_FALSE(command.options.quiet);
  EXPECT_FALSE(command.options.resetWhileServing);  // a second connection is refused
}

TEST(SimCommandLine, ResettingASecondConnectionIsAnOptionAndRefusingStillParses) {
  EXPECT_TRUE(parse({"--reset-while-serving"}).options.resetWhileServing);
  // The refusing flag comes second and switches the earlier reset off again.
  EXPECT_FALSE(
      parse({"--reset-while-serving", "--refuse-while-serving"}).options.resetWhileServing);
}

TEST(SimCommandLine, ReadsEveryKindOfValue) {
  const SimCommand command = parse({"--tcp-port=0",
                                    "--udp-port",
                                    "0",
                                    "--model",
                                    "5",
                                    "--sizes",
                                    "4096,64K,1M",
                                    "--seed",
                                    "7",
                                    "--rate",
                                    "100k",
                                    "--drop-after",
                                    "20000",
                                    "--stall-after=8K",
                                    "--stall-seconds",
                                    "0.5",
                                    "--hello-reply",
                                    "00 00 00 00 06 08",
                                    "--keepalive-reply",
                                    "ec:00",
                                    "--fault-reply",
                                    "hello",
                                    "--announce-size",
                                    "536870913",
                                    "--no-list-header",
                                    "-q",
                                    "--bad-checksum-once",
                                    "--copy-to",
                                    "/tmp/served"});
  // An explicit 0 must replace the default 2000, since 0 asks for a free port and does not mean
  // "not given".
  EXPECT_EQ(command.options.tcpPort, 0);
  EXPECT_EQ(command.options.udpPort, 0);
  EXPECT_EQ(command.options.model, Model::five);
  // K and M are powers of 1024: 64K is 64 * 1024 = 65536 and 1M is 1024 * 1024 = 1048576.
  EXPECT_EQ(command.sizes, (std::vector<std::int64_t>{4096, 65536, 1048576}));
  EXPECT_EQ(command.sessionCount(), 3u);
  EXPECT_EQ(command.seed, 7u);
  // The suffix works in lower case too: 100k is 100 * 1024 = 102400.
  EXPECT_EQ(command.options.rateLimit, 102400);
  EXPECT_EQ(command.options.dropAfterBytes, 20000);
  EXPECT_EQ(command.options.stallAfterBytes, 8192);
  EXPECT_EQ(command.options.stallSeconds, 0.5);
  // Hex bytes may be separated by spaces, as here, or by colons, as in the next check.
  EXPECT_EQ(command.options.helloReplyPayload, (Bytes{0, 0, 0, 0, 6, 8}));
  EXPECT_EQ(command.options.keepaliveReply, (Bytes{0xec, 0}));
  EXPECT_EQ(command.options.faultReply, FaultReply::hello);
  EXPECT_EQ(command.options.announcedSize, 536870913u);
  EXPECT_FALSE(command.options.listHeader);
  EXPECT_TRUE(command.options.quiet);
  EXPECT_TRUE(command.options.badChecksumOnce);
  EXPECT_EQ(command.copyFolder, std::filesystem::path("/tmp/served"));
}

TEST(SimCommandLine, RejectsBadInputNamingTheOption) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--tcp-port", "65536"}, "--tcp-port"},
      {{"--model", "4"}, "--model"},
      {{"--sizes", "12kB"}, "--sizes"},
      {{"--stall-seconds", "inf"}, "--stall-seconds"},
      {{"--hello-reply", "0g"}, "--hello-reply"},
      {{"--chunk-size"}, "--chunk-size"},
      {{"--quiet=yes"}, "--quiet"},
      {{"--frobnicate"}, "--frobnicate"},
      {{"--seeed", "3"}, "unknown option '--seeed' (did you mean --seed?)"},
      {{"--sessions", "/tmp", "--generate", "3"}, "--sessions"},
  };
  // ADD_FAILURE does not end the test, so one wrongly accepted case still lets the rest run. An
  // exception of another type leaves the loop and fails the test.
  for (const auto& [arguments, named] : cases) {
    try {
      parse(arguments);
      ADD_FAILURE() << "accepted " << arguments[0];
    } catch (const std::invalid_argument& error) {
      // A substring is enough, so the wording around the option name may change, except for
      // "--seeed", whose entry pins the whole suggestion.
      EXPECT_NE(std::string(error.what()).find(named), std::string::npos) << error.what();
    }
  }
}

}  // namespace
}  // namespace vellastra::sim
