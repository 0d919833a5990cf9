#include "core/wifi/logger_network.h"

#include <gtest/gtest.h>

#include <string>

namespace vellastra {
namespace {

struct NameCase {
  std::string ssid;
  bool logger;
};

TEST(LoggerNetworkName, KnowsTheNamesBothModelsGiveTheirNetworks) {
  const NameCase cases[] = {
      {"AiM-MYC5-4711", true},
      {"AiM-MYC5-A12B3", true},  // a serial with letters
      {"MyChron5 ID 12", true},
      {"MyChron5 ID12", true},
      // The logger writes its own name; a firmware that writes the prefix in
      // another case is still a logger.
      {"aim-myc5-4711", true},
      {"MYCHRON5 ID 7", true},
      {"AiM-MYC5-", false},  // no serial: nobody's logger
      {"MyChron5 ID", false},
      {"MyChron5 ID ", false},
      {"MyChron5 ID twelve", false},
      {"AiM-MYC5-4711 guest", false},
      {"AiM-MYC5-47-11", false},
      {"AiM-MYC4-4711", false},
      {"xAiM-MYC5-4711", false},
      {"Home Wi-Fi", false},
      {"", false},
      {std::string("AiM-MYC5-4711\0", 14), false},
      {"AiM-MYC5-47\n11", false},
      {"AiM-MYC5-\xff\xfe", false},
      {"AiM-MYC5-" + std::string(24, '1'), false},  // longer than a network name can be
      {"AiM-MYC5-" + std::string(23, '1'), true},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(isLoggerNetworkName(c.ssid), c.logger) << '"' << c.ssid << '"';
  }
}

TEST(LoggerNetworkName, ShowsOutsideBytesEscapedAndBounded) {
  EXPECT_EQ(shownNetworkName("AiM-MYC5-4711"), "AiM-MYC5-4711");
  EXPECT_EQ(shownNetworkName("Caf\xc3\xa9"), "Caf\xc3\xa9");
  EXPECT_EQ(shownNetworkName("a\nb\x1b[2J"), "a\\nb\\u001b[2J");
  EXPECT_EQ(shownNetworkName("bad\xff"), "bad\xef\xbf\xbd");
  EXPECT_EQ(shownNetworkName(std::string(500, 'x')), std::string(32, 'x'));
  EXPECT_EQ(loggerProfileName("MyChron5 ID 12"), "MyChron MyChron5 ID 12");
}

}  // namespace
}  // namespace vellastra
