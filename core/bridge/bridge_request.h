#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/base/bytes.h"
#include "core/link/socket.h"

namespace vellastra {

// One request as the bridge reads it. The path is the target up to its first
// "?", the query what follows it, neither percent-decoded; header names are lower-cased, names and
// values trimmed, and a later header replaces an earlier one of the same name, whose name is then
// kept among the repeated ones.
struct BridgeRequest {
  std::string method;  // upper-cased
  std::string path;
  std::string query;
  std::map<std::string, std::string> headers;
  std::set<std::string> repeated;  // names of the headers that came more than once

  // The value of the header with this lower-case name.
  std::optional<std::string> header(const std::string& name) const;
  // Whether the header with this lower-case name came more than once.
  bool repeats(const std::string& name) const;
};

inline constexpr std::size_t requestReadChunk = 4096;
inline constexpr std::size_t requestHeadLimit = 16384;

// Parses what was read: UTF-8, or Latin-1 when it is not valid UTF-8; the head
// ends at the first empty line (or with the bytes). Nothing unless the request
// line has exactly three pieces and the third begins with "HTTP/1.".
std::optional<BridgeRequest> parseRequest(ByteView bytes);

// Reads until the end of the head or until requestHeadLimit bytes are held;
// the whole head must arrive within readTimeout seconds. Nothing when the time
// runs out, a receive fails or the request line is not acceptable.
std::optional<BridgeRequest> readRequest(TCPSocket& connection, double readTimeout);

}  // namespace vellastra
