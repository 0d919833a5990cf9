/*
 * Pins where each request policy function turns from yes to no, by setting accepted inputs next to
 * near misses. The checks are EXPECTs, which carry on after a failure, so one run shows all the
 * broken cases. The table loops print the input in quotes, where a trailing space or an empty text
 * can be seen. No server, socket or logger takes part.
 */
#include "core/bridge/request_policy.h"

#include <gtest/gtest.h>

#include "core/link/link_config.h"

namespace vellastra {
namespace {

TEST(RequestPolicyTest, HostMustNameThisBridgeWithItsPort) {
  // The match is on the whole text, so a missing port, another port, a trailing space and a port
  // with a leading zero must all fail.
  const std::pair<std::string, bool> cases[] = {
      {"127.0.0.1:47815", true},    {"localhost:47815", true},   {"LOCALHOST:47815", true},
      {"127.0.0.1", false},         {"127.0.0.1:80", false},     {"[::1]:47815", false},
      {"localhost", false},         {"127.0.0.1:47815 ", false}, {"", false},
      {"example.com:47815", false}, {"127.0.0.1:047815", false},
  };
  for (const auto& [host, accepted] : cases)
    EXPECT_EQ(isAcceptedHost(host, 47815), accepted) << "'" << host << "'";
}

TEST(RequestPolicyTest, OnlyTheSiteAndLocalDevelopmentPagesAreAllowed) {
  // Rows built from siteHost follow a change of the site. Ports are judged by their shape alone:
  // 99999 is accepted although no such port exists, while 123456 has one digit too many.
  const std::pair<std::string, bool> cases[] = {
      {"https://" + siteHost, true},
      {"https://www." + siteHost, true},
      {"http://localhost", true},
      {"http://localhost:5173", true},
      {"http://localhost:1", true},
      {"http://localhost:65535", true},
      {"http://localhost:99999", true},
      {"https://" + siteHost + "/", false},
      {"HTTPS://" + siteHost, false},
      {"http://" + siteHost, false},
      {"https://evil." + siteHost, false},
      {"https://" + siteHost + ".evil.example", false},
      {"http://localhost:", false},
      {"http://localhost:123456", false},
      {"http://localhost:12a", false},
      {"http://localhost.evil.example", false},
      {"http://localhostx", false},
      // The host is followed by ":" and a port, or by nothing at all.
      {"http://localhost5173", false},
      {"http://localhost/5173", false},
      {"http://localhost.5173", false},
      {"http://localhost@5173", false},
      {"http://localhost%3A5173", false},
      {"http://localhost 5173", false},
      {"http://localhost::5173", false},
      {"https://localhost:5173", false},
      {"http://127.0.0.1:5173", false},
      {"null", false},
      {"", false},
  };
  for (const auto& [origin, allowed] : cases)
    EXPECT_EQ(isAllowedOrigin(origin), allowed) << "'" << origin << "'";
}

// A ticket is the page's own mark, shown back in "/status": anything but a
// short safe word is left out, and the request goes on without it.
TEST(RequestPolicyTest, ATicketIsAShortSafeWordOrNothing) {
  // The 32 is written out rather than taken from longestTicket, so a change of that limit has to
  // be made here too. One "a" more must give nothing.
  const std::string longest(32, 'a');
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"ticket=page-1", "page-1"},
      {"x=1&ticket=A.b_c~9-Z", "A.b_c~9-Z"},
      {"ticket=" + longest, longest},
      {"ticket=first&ticket=second", "first"},
      {"ticket=" + longest + "a", std::nullopt},
      {"ticket=", std::nullopt},
      {"ticket", std::nullopt},
      {"ticket=a%20b", std::nullopt},
      {"ticket=a+b", std::nullopt},
      {"ticket=<script>", std::nullopt},
      {"ticket=caf\xC3\xA9", std::nullopt},
      {"ticket=b@d&ticket=good", std::nullopt},
      {"myticket=x", std::nullopt},
      {"Ticket=x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [query, ticket] : cases)
    EXPECT_EQ(ticketIn(query), ticket) << "'" << query << "'";
}

TEST(RequestPolicyTest, PercentDecoding) {
  EXPECT_EQ(percentDecode("a%5F0001.xrz"), "a_0001.xrz");
  // Decoding does not judge the name: "../x.xrz" comes out whole, and refusing it is left to the
  // caller.
  EXPECT_EQ(percentDecode("..%2Fx.xrz"), "../x.xrz");
  EXPECT_EQ(percentDecode("plain"), "plain");
  EXPECT_EQ(percentDecode("%c3%ab"), "\xC3\xAB");
  EXPECT_EQ(percentDecode(""), "");
  // Four of these are cut short or not hexadecimal; "%ff" is a well-formed escape, but the byte
  // 255 is not valid UTF-8.
  for (const char* malformed : {"%", "%4", "%zz", "abc%2", "%ff"})
    EXPECT_FALSE(percentDecode(malformed)) << malformed;
}

}  // namespace
}  // namespace vellastra
