/*
 * Drives the reader with the test peer's frames, first byte by byte and then in a single append,
 * and afterwards with streams it must refuse.
 */
#include "sim/request_reader.h"

#include <gtest/gtest.h>

#include "sim/test_peer_testing.h"

namespace vellastra::sim {
namespace {

using testing::dataRequest;
using testing::helloRequest;

TEST(RequestReader, ReassemblesFramesHoweverTheBytesArrive) {
  const Bytes hello = helloRequest();
  const Bytes data = dataRequest(4096);
  Bytes both = hello;
  both.insert(both.end(), data.begin(), data.end());

  RequestReader trickle;
  std::vector<RequestFrame> frames;
  // One byte per append puts a break at every position, in headers, payloads and trailers alike.
  // Draining after each byte would also reveal a frame that comes out twice.
  for (std::uint8_t byte : both) {
    trickle.append(ByteView(&byte, 1));
    while (auto frame = trickle.next()) frames.push_back(*frame);
  }
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].tag, "STCP");
  EXPECT_EQ(frames[0].payload, (Bytes{0, 0, 0, 0, 6, 8, 0, 0}));
  // 4096 is 0x1000, which is 00 10 00 00 with the low byte first.
  EXPECT_EQ(frames[1].payload, (Bytes{0, 0x10, 0, 0}));

  RequestReader atOnce;
  atOnce.append(both);
  EXPECT_EQ(atOnce.next()->payload.size(), 8u);
  EXPECT_EQ(atOnce.next()->payload.size(), 4u);
  EXPECT_FALSE(atOnce.next());
}

TEST(RequestReader, RejectsWhatIsNotAFrame) {
  Bytes badChecksum = dataRequest(1);
  // Changes one bit of the checksum and leaves the rest of the frame valid.
  badChecksum[badChecksum.size() - 3] ^= 1;
  Bytes badTrailer = dataRequest(1);
  badTrailer[badTrailer.size() - 1] = '!';
  Bytes huge = testing::requestFrame("STCP", {});
  // 1048576 is above the limit of 65536, so this must throw at once, although no such payload ever
  // arrives.
  huge[8] = 0x10;  // announces 1 MiB
  const std::vector<Bytes> cases = {
      {'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P', '/', '1'}, badChecksum, badTrailer, huge};
  for (const Bytes& bytes : cases) {
    RequestReader reader;
    reader.append(bytes);
    EXPECT_THROW(reader.next(), MalformedRequest);
  }
}

}  // namespace
}  // namespace vellastra::sim
