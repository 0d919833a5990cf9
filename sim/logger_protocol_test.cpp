/*
 * Feeds readRequest with payloads cut from the test peer's frames and with a few made by hand,
 * then compares kind, name and offset. Names with and without the folder prefix go through
 * storedName at the end.
 */
#include "sim/logger_protocol.h"

#include <gtest/gtest.h>

#include "sim/test_peer_testing.h"

namespace vellastra::sim {
namespace {

// The payload of a request frame built by the test peer.
Bytes payloadOf(const Bytes& frame) { return Bytes(frame.begin() + 12, frame.end() - 8); }

TEST(LoggerProtocol, ReadsTheAgentsRequests) {
  struct Case {
    std::string tag;
    Bytes payload;
    Request::Kind kind;
    std::optional<std::string> name;
    std::uint32_t offset;
  };
  // The four bytes of 0x01020304 all differ, so a swapped byte order would show. In the long name,
  // the 7 characters of the folder and the 24 letters a to x make up the 31 that survive. The last
  // three rows each miss a valid request by their size or their tag alone.
  const std::vector<Case> cases = {
      {"STCP", payloadOf(testing::helloRequest()), Request::Kind::hello, std::nullopt, 0},
      {"STCP", payloadOf(testing::dataRequest(0x01020304)), Request::Kind::data, std::nullopt,
       0x01020304},
      {"STNC", payloadOf(testing::fileRequest(std::nullopt)), Request::Kind::file, std::nullopt, 0},
      {"STNC", payloadOf(testing::fileRequest("1:/mem/a_0001.xrz")), Request::Kind::file,
       "1:/mem/a_0001.xrz", 0},
      // The name field holds 31 bytes at most; the logger reads up to the zero.
      {"STNC", payloadOf(testing::fileRequest("1:/mem/abcdefghijklmnopqrstuvwxyz.xrz")),
       Request::Kind::file, "1:/mem/abcdefghijklmnopqrstuvwx", 0},
      {"STCP", Bytes(5, 0), Request::Kind::unknown, std::nullopt, 0},
      {"STNC", Bytes(63, 0), Request::Kind::unknown, std::nullopt, 0},
      {"XXXX", Bytes(4, 0), Request::Kind::unknown, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    const Request request = readRequest(c.tag, c.payload);
    // A mismatch does not stop the loop, so the message names the tag and size of the row.
    EXPECT_EQ(request.kind, c.kind) << c.tag << " " << c.payload.size();
    EXPECT_EQ(request.name, c.name);
    EXPECT_EQ(request.offset, c.offset);
  }
  EXPECT_EQ(storedName("1:/mem/a_0001.xrz"), "a_0001.xrz");
  EXPECT_EQ(storedName("a_0001.xrz"), "a_0001.xrz");
}

}  // namespace
}  // namespace vellastra::sim
