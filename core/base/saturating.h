#pragma once

#include <cstdint>
#include <limits>

namespace vellastra {

// Limits computed from settings: a product that does not fit is the
// nearest end of the range instead of an overflow, so that a setting near the
// top of its range means "as many as can be" rather than wrapping to a small
// or negative bound.
constexpr std::int64_t saturatingMultiply(std::int64_t a, std::int64_t b) {
  std::int64_t product = 0;
  if (!__builtin_mul_overflow(a, b, &product)) return product;
  return (a < 0) == (b < 0) ? std::numeric_limits<std::int64_t>::max()
                            : std::numeric_limits<std::int64_t>::min();
}

}  // namespace vellastra
