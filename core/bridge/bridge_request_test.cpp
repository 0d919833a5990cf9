/*
 * Feeds literal request heads to parseRequest, without a socket, and checks the fields that come
 * out. The cases go from the request line through the target and the headers to heads that are cut
 * short or not UTF-8. Repeated headers get a table of their own, since the request handler relies
 * on them being noted.
 */
#include "core/bridge/bridge_request.h"

#include <gtest/gtest.h>

#include <string>

namespace vellastra {
namespace {

std::optional<BridgeRequest> parse(std::string_view text) { return parseRequest(asBytes(text)); }

TEST(BridgeRequestTest, RequestLineRules) {
  struct Case {
    std::string line;
    // Doubles as the expected outcome: a case without a method expects parseRequest to return
    // nothing.
    std::optional<std::string> method;  // absent: no request
  };
  const Case cases[] = {
      {"GET /status HTTP/1.1", "GET"},         {"get /status HTTP/1.1", "GET"},
      {"GET /status HTTP/1.0", "GET"},         {"  GET   /status  HTTP/1.1 ", "GET"},
      {"oPtIoNs /status HTTP/1.1", "OPTIONS"}, {"GET /status HTTP/2", std::nullopt},
      {"GET /status", std::nullopt},           {"GET /status HTTP/1.1 extra", std::nullopt},
      {"GET /status http/1.1", std::nullopt},  {"", std::nullopt},
  };
  for (const Case& c : cases) {
    // Every case gets the same Host line and ending, so the request line alone decides the result.
    // The empty case makes the head start with a line break, which leaves no words in its first
    // line.
    const std::optional<BridgeRequest> request = parse(c.line + "\r\nHost: x\r\n\r\n");
    ASSERT_EQ(request.has_value(), c.method.has_value()) << c.line;
    if (request) {
      EXPECT_EQ(request->method, *c.method) << c.line;
    }
  }
}

TEST(BridgeRequestTest, PathAndQueryAreSplitAndStayEncoded) {
  EXPECT_EQ(parse("GET /status?x=1&y=/z HTTP/1.1\r\n\r\n")->path, "/status");
  // The split is at the first "?", so a later one stays part of the query.
  EXPECT_EQ(parse("GET /status?x=1&y=/z?w HTTP/1.1\r\n\r\n")->query, "x=1&y=/z?w");
  EXPECT_EQ(parse("GET /status HTTP/1.1\r\n\r\n")->query, "");
  EXPECT_EQ(parse("GET /sessions/a%5F0001.xrz HTTP/1.1\r\n\r\n")->path, "/sessions/a%5F0001.xrz");
  // A target that starts with "?" is accepted with an empty path; rejecting it is left to whoever
  // looks up the route.
  EXPECT_EQ(parse("GET ?only HTTP/1.1\r\n\r\n")->path, "");
}

TEST(BridgeRequestTest, HeadersAreLowerCasedTrimmedAndTheLastOneCounts) {
  // Six header lines leave four entries: the two Origin lines share one, and the line without a
  // colon is skipped. What follows the empty line is body and must not show up as a header.
  const std::optional<BridgeRequest> request = parse(
      "GET / HTTP/1.1\r\n"
      "ORIGIN: http://localhost:1\r\n"
      "Host:127.0.0.1:47815\r\n"
      "  X-Spaced \t:  \t value with: colon \t\r\n"
      "a line without a colon\r\n"
      "Origin: https://vellastra.example\r\n"
      "Empty:\r\n"
      "\r\n"
      "Ignored: body\r\n");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->header("origin"), "https://vellastra.example");
  EXPECT_EQ(request->header("host"), "127.0.0.1:47815");
  EXPECT_EQ(request->header("x-spaced"), "value with: colon");
  EXPECT_EQ(request->header("empty"), "");
  EXPECT_FALSE(request->header("ignored"));
  EXPECT_EQ(request->headers.size(), 4u);
  EXPECT_EQ(request->repeated, std::set<std::string>{"origin"});
  EXPECT_TRUE(request->repeats("origin"));
  EXPECT_FALSE(request->repeats("host"));
}

// A second Host or Origin, in any letter case, is kept apart, so that the
// handler can refuse what a browser never sends.
TEST(BridgeRequestTest, RepeatedHeadersAreNoted) {
  // In the third case "Host : b" counts as a second Host because the name is trimmed before it is
  // compared, and three Origin lines still put just one name in the set.
  const std::pair<std::string, std::set<std::string>> cases[] = {
      {"Host: evil.example:1\r\nHost: 127.0.0.1:1\r\n", {"host"}},
      {"HOST: 127.0.0.1:1\r\nhost: 127.0.0.1:1\r\n", {"host"}},
      {"Host: a\r\nOrigin: x\r\nHost : b\r\norigin: y\r\nOrigin: z\r\n", {"host", "origin"}},
      {"Host: a\r\nOrigin: x\r\n", {}},
      {"Host: a\r\nHost\r\n", {}},  // no colon: no header at all
  };
  for (const auto& [lines, repeated] : cases) {
    const std::optional<BridgeRequest> request = parse("GET / HTTP/1.1\r\n" + lines + "\r\n");
    ASSERT_TRUE(request) << lines;
    EXPECT_EQ(request->repeated, repeated) << lines;
  }
}

// parseRequest cannot tell a complete head from a cut one: the last line counts as a header even
// though no line break ended it.
TEST(BridgeRequestTest, AHeadWithoutItsEmptyLineIsParsedFromWhatCame) {
  const std::optional<BridgeRequest> request =
      parse("GET /status HTTP/1.1\r\nHost: h:1\r\nX-Cut: abc");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->header("x-cut"), "abc");
}

TEST(BridgeRequestTest, TextThatIsNotUtf8IsReadAsLatin1) {
  // The byte 0xEB followed by a line break is not valid UTF-8, so the whole text is converted. The
  // second request is valid already and must come through unchanged, not encoded twice.
  const std::optional<BridgeRequest> request = parse("GET / HTTP/1.1\r\nX-Name: Zo\xEB\r\n\r\n");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->header("x-name"), "Zo\xC3\xAB");
  const std::optional<BridgeRequest> utf8 = parse("GET / HTTP/1.1\r\nX-Name: Zo\xC3\xAB\r\n\r\n");
  EXPECT_EQ(utf8->header("x-name"), "Zo\xC3\xAB");
}

}  // namespace
}  // namespace vellastra
