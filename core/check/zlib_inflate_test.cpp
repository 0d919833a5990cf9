/*
 * Compresses known text with zlib and checks the length and head that come back, then spoils or
 * shortens such streams to see which are refused.
 */
#include "core/check/zlib_inflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace vellastra {
namespace {

Bytes compressed(const std::string& text) {
  uLongf size = compressBound(static_cast<uLong>(text.size()));
  Bytes out(size);
  EXPECT_EQ(compress2(out.data(), &size, reinterpret_cast<const Bytef*>(text.data()),
                      static_cast<uLong>(text.size()), Z_BEST_COMPRESSION),
            Z_OK);
  // compress2 has lowered size from the upper bound to the bytes it wrote.
  out.resize(size);
  return out;
}

TEST(InflateZlib, GivesLengthAndFirstBytesOfTheWholeStream) {
  // Larger than one output buffer, so the length is summed across rounds.
  const std::string text = "<hCNF" + std::string(200000, 'x');
  const auto summary = inflateZlib(compressed(text), 6);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->length, 200005);
  EXPECT_EQ(summary->head, (Bytes{'<', 'h', 'C', 'N', 'F', 'x'}));
}

TEST(InflateZlib, IgnoresTheTrailingChecksum) {
  Bytes stream = compressed("session data");
  // The last byte is part of the checksum, after the DEFLATE data, so the result must not change.
  stream.back() ^= 0xFF;
  const auto summary = inflateZlib(stream, 6);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->length, 12);
}

TEST(InflateZlib, RefusesWhatIsNotAWholeStream) {
  const Bytes whole = compressed(std::string(5000, 'a') + "tail");
  Bytes damaged = whole;
  damaged[2] = 0xFF;  // block type 3 does not exist
  const struct {
    const char* what;
    Bytes stream;
  } cases[] = {
      {"empty", {}},
      {"six bytes", Bytes(whole.begin(), whole.begin() + 6)},
      {"cut short", Bytes(whole.begin(), whole.begin() + 7)},
      {"damaged", damaged},
  };
  // Six bytes fail the length check. Seven pass it and fail in inflate, which runs out of input
  // before the final block ends.
  for (const auto& c : cases) EXPECT_FALSE(inflateZlib(c.stream, 6)) << c.what;
}

TEST(InflateZlib, ShortDataGivesAShortHead) {
  const auto summary = inflateZlib(compressed("ab"), 6);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->head, (Bytes{'a', 'b'}));
}

}  // namespace
}  // namespace vellastra
