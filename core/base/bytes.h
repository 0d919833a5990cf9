#pragma once

#include <algorithm>
#include <cstddef>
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

// Whether `bytes` begins with the characters of `prefix`.
inline bool startsWith(ByteView bytes, std::string_view prefix) {
  const ByteView wanted = asBytes(prefix);
  return bytes.size() >= wanted.size() && std::equal(wanted.begin(), wanted.end(), bytes.begin());
}

// The logger's numbers are little-endian on the wire. The readers expect the
// field to lie inside `bytes`.
inline std::uint16_t readLittleEndian16(ByteView bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

inline std::uint32_t readLittleEndian32(ByteView bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 |
         std::uint32_t{bytes[at + 2]} << 16 | std::uint32_t{bytes[at + 3]} << 24;
}

inline void writeLittleEndian16(std::span<std::uint8_t> bytes, std::size_t at,
                                std::uint16_t value) {
  bytes[at] = static_cast<std::uint8_t>(value);
  bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

inline void writeLittleEndian32(std::span<std::uint8_t> bytes, std::size_t at,
                                std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline void appendLittleEndian16(Bytes& bytes, std::uint16_t value) {
  bytes.resize(bytes.size() + 2);
  writeLittleEndian16(bytes, bytes.size() - 2, value);
}

inline void appendLittleEndian32(Bytes& bytes, std::uint32_t value) {
  bytes.resize(bytes.size() + 4);
  writeLittleEndian32(bytes, bytes.size() - 4, value);
}

}  // namespace vellastra
