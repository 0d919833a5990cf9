// The connection check's inflate on any bytes: it either says the stream is
// not one, or gives its inflated length and first bytes, the same length
// whatever number of first bytes is asked for, and each shorter head a prefix
// of a longer one.
//
// Input: one byte, the number of first bytes to keep (0 to 255), then the
// stream.

#include <cstdint>
#include <cstdlib>
#include <optional>

#include "core/check/zlib_inflate.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vellastra;
  if (size == 0) return 0;
  const std::size_t headBytes = data[0];
  const ByteView stream(data + 1, size - 1);
  const std::optional<InflatedSummary> summary = inflateZlib(stream, headBytes);
  const std::optional<InflatedSummary> longer = inflateZlib(stream, headBytes + 64);
  check(summary.has_value() == longer.has_value());
  if (!summary) return 0;
  check(summary->length >= 0 && summary->length == longer->length);
  check(summary->head.size() == std::min<std::size_t>(headBytes, summary->length));
  check(std::equal(summary->head.begin(), summary->head.end(), longer->head.begin()));
  return 0;
}
