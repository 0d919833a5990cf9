#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/base/bytes.h"

namespace vellastra {

// What a zlib stream inflates to: its full length and its first bytes. The
// inflated data itself is not kept, so a large session costs no memory.
struct InflatedSummary {
  std::int64_t length = 0;
  Bytes head;
};

// Inflates a zlib stream (RFC 1950) by reading everything after its two-byte
// header as raw DEFLATE (RFC 1951); the trailing checksum is not verified.
// Nothing when the stream is shorter than 7 bytes, is damaged, or ends early.
std::optional<InflatedSummary> inflateZlib(ByteView stream, std::size_t headBytes);

}  // namespace vellastra
