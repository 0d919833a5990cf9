#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace vellastra {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// A view of a string's bytes, valid as long as the string is.
inline ByteView asBytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace vellastra
