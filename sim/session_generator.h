#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/base/bytes.h"
#include "sim/sim_file.h"

namespace vellastra::sim {

inline constexpr std::int64_t smallestGeneratedSession = 8 * 1024;
inline constexpr std::int64_t largestGeneratedSession = 20 * 1024 * 1024;

// `count` sessions named a_0001.xrz, a_0002.xrz, ... whose bytes and list rows
// follow from `seed` alone. File i gets sizes[i % sizes.size()] bytes; with no
// sizes, a size between 8 KiB and `maxSize`, spread evenly on a log scale.
std::vector<SimFile> generateSessions(std::size_t count, std::uint64_t seed,
                                      const std::vector<std::int64_t>& sizes = {},
                                      std::int64_t maxSize = largestGeneratedSession);

// A zlib stream of exactly `size` bytes whose inflated data begins with
// "<hCNF": telemetry-like text, then noise. A size below the smallest such
// stream (a few dozen bytes) gives the smallest.
Bytes syntheticXrz(std::int64_t size, std::uint64_t seed);

}  // namespace vellastra::sim
