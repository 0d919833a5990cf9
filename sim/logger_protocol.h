#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/bytes.h"
#include "sim/sim_options.h"

namespace vellastra::sim {

// What the logger makes of one request frame.
struct Request {
  enum class Kind { hello, file, data, unknown };
  Kind kind = Kind::unknown;
  // file: the name as sent ("1:/mem/a_0001.xrz"); absent for the session list.
  std::optional<std::string> name;
  // data: the offset asked for.
  std::uint32_t offset = 0;
};

// STCP with 8 payload bytes greets, STCP with 4 asks for data at an offset,
// STNC with 64 asks for a file: the list when the kind field at 8 is 36 or
// no name follows at 32.
Request readRequest(std::string_view tag, ByteView payload);

// "1:/mem/a_0001.xrz" -> "a_0001.xrz"; other names unchanged.
std::string_view storedName(std::string_view requested);

inline constexpr std::size_t headerPayloadLength = 64;
inline constexpr std::size_t keepaliveAnswerLength = 236;
inline constexpr std::string_view keepaliveRequest = "aim-ka";

// The model's HELLO reply payload: bytes 4 and 5 are 06 09 (5S) or 06 19 (5).
Bytes helloReply(Model model);
// 64 bytes with the size at offset 16 (shorter or longer when `length` says so).
Bytes headerReply(std::uint32_t size, std::size_t length = headerPayloadLength);
// The offset, then the data from that offset.
Bytes dataReply(std::uint32_t offset, ByteView data);
// The 5S's 236-byte keepalive answer, beginning EC 00 00 00 (its own length).
Bytes keepaliveAnswer();
// Twenty bytes that cannot be read as a frame header.
Bytes notAFrame();

}  // namespace vellastra::sim
