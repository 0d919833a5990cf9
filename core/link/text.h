#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/link/bytes.h"

namespace vellastra {

// "3c 68 ..." : the first `limit` bytes as lower-case pairs, " ..." when cut.
std::string hex(ByteView bytes, std::size_t limit);
// "1023 B", "2 KB", "1.0 MB"; always with a full stop as decimal separator.
std::string humanBytes(std::int64_t count);
// "%.1f" in the C locale.
std::string formatSeconds1(double s);
// The bytes as UTF-8, each ill-formed sequence replaced by U+FFFD.
std::string decodeUtf8Lossy(ByteView bytes);

}  // namespace vellastra
