/*
 * Pins down, byte for byte, the heads that replyHead builds and the phrases that reasonPhrase
 * returns. Heads are compared as whole strings, so a header that is added, dropped or moved fails
 * a test. The body length and the origin are optional arguments, and the cases cover both of them
 * given and absent, because each adds lines only when it is there.
 */
#include "core/bridge/bridge_reply.h"

#include <gtest/gtest.h>

namespace vellastra {
namespace {

TEST(BridgeReplyTest, FixedHeadersFollowTheGivenOnesInOrder) {
  EXPECT_EQ(
      replyHead(200, {{"Content-Type", "text/plain"}}, 5, "http://localhost"),
      "HTTP/1.1 200 OK\r\n"
      "Content-Type: text/plain\r\n"
      "Content-Length: 5\r\n"
      "Cache-Control: no-store\r\n"
      "X-Content-Type-Options: nosniff\r\n"
      "Connection: close\r\n"
      "Vary: Origin, Access-Control-Request-Private-Network\r\n"
      "Access-Control-Allow-Origin: http://localhost\r\n"
      "Access-Control-Expose-Headers: Content-Length, Content-Disposition, X-MyChron-Session\r\n"
      "\r\n");
}

// A length of 0 still writes Content-Length, unlike an absent one. The Allow line depends on the
// status alone: the caller passes no headers here.
TEST(BridgeReplyTest, MethodNotAllowedNamesTheAllowedOnesAndNoCorsWithoutOrigin) {
  EXPECT_EQ(replyHead(405, {}, 0, std::nullopt),
            "HTTP/1.1 405 Method Not Allowed\r\n"
            "Content-Length: 0\r\n"
            "Cache-Control: no-store\r\n"
            "X-Content-Type-Options: nosniff\r\n"
            "Connection: close\r\n"
            "Vary: Origin, Access-Control-Request-Private-Network\r\n"
            "Allow: GET, OPTIONS\r\n"
            "\r\n");
}

// Every 503 tells the page when to ask again; a stream has no length.
TEST(BridgeReplyTest, BusyRepliesSayWhenToAskAgainAndStreamsHaveNoLength) {
  EXPECT_EQ(replyHead(503, {}, 2, std::nullopt),
            "HTTP/1.1 503 Service Unavailable\r\n"
            "Content-Length: 2\r\n"
            "Cache-Control: no-store\r\n"
            "X-Content-Type-Options: nosniff\r\n"
            "Connection: close\r\n"
            "Vary: Origin, Access-Control-Request-Private-Network\r\n"
            "Retry-After: 2\r\n"
            "\r\n");
  // With no length given, the client learns that the body is over when the connection closes,
  // which Connection: close announces.
  EXPECT_EQ(replyHead(200, {{"Content-Type", "text/event-stream"}}, std::nullopt, std::nullopt),
            "HTTP/1.1 200 OK\r\n"
            "Content-Type: text/event-stream\r\n"
            "Cache-Control: no-store\r\n"
            "X-Content-Type-Options: nosniff\r\n"
            "Connection: close\r\n"
            "Vary: Origin, Access-Control-Request-Private-Network\r\n"
            "\r\n");
}

// The last case, 418, covers a status without a phrase of its own, which falls back to "Status".
TEST(BridgeReplyTest, ReasonPhrases) {
  const std::pair<int, std::string_view> cases[] = {
      {200, "OK"},
      {204, "No Content"},
      {400, "Bad Request"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {500, "Internal Server Error"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {418, "Status"},
  };
  for (const auto& [status, phrase] : cases) EXPECT_EQ(reasonPhrase(status), phrase) << status;
}

}  // namespace
}  // namespace vellastra
