#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vellastra {

// Where the fields of the logger's messages sit in a frame's payload. Both the
// agent's requests and the simulator's reading of them use these, so a change
// here moves both; the literal bytes in the tests keep them honest.

// The folder the logger keeps its sessions in, as a file request names it.
inline constexpr std::string_view remoteFolder = "1:/mem/";

// STNC: asks for a file, or for the session list when no name follows.
inline constexpr std::size_t fileRequestSize = 64;
inline constexpr std::size_t fileRequestKindAt = 8;  // u16
inline constexpr std::uint16_t fileRequestKindNamed = 2;
inline constexpr std::uint16_t fileRequestKindList = 36;
inline constexpr std::size_t fileRequestModeAt = 10;  // u16: 4 for a file, 2 for the list
inline constexpr std::size_t fileRequestFlagAt = 24;  // always 1
inline constexpr std::size_t fileRequestNameAt = 32;  // the name, NUL-padded

// STCP of 8 bytes: the greeting. STCP of 4 bytes: the data from an offset (u32).
inline constexpr std::size_t helloRequestSize = 8;
inline constexpr std::size_t dataRequestSize = 4;

// The reply to a file request: a header with the file's size (u32) at 16.
inline constexpr std::size_t headerReplySizeAt = 16;
inline constexpr std::size_t minHeaderReply = headerReplySizeAt + 4;

// A data reply: the offset (u32) it starts at, then the data.
inline constexpr std::size_t dataReplyDataAt = 4;

}  // namespace vellastra
