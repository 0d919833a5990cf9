#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/bytes.h"
#include "core/link/socket.h"
#include "core/link/socket_error.h"

namespace vellastra {

// Reply headers in the order they are written.
using ReplyHeaders = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::string_view jsonContentType = "application/json; charset=utf-8";

// "OK", "Not Found", ...; "Status" for a code without a phrase of its own.
std::string_view reasonPhrase(int status);

// The seconds a 503 asks the page to wait before it asks again.
inline constexpr int busyRetryAfter = 2;

// The status line and the headers, the given ones first and then the fixed
// ones (length, caching, CORS when allowOrigin is present, Allow for 405,
// Retry-After for 503), ending with the empty line. A stream,
// which ends when the connection closes, has no length.
std::string replyHead(int status, const ReplyHeaders& headers,
                      std::optional<std::size_t> bodyLength,
                      const std::optional<std::string>& allowOrigin);

// How far a reply got.
struct ReplySent {
  std::size_t bodyBytes = 0;           // of the body, written before the end
  std::optional<SocketError> failure;  // none when the whole reply went out
  // The page read too slowly for the send limit: the body was cut off.
  bool cut() const { return failure && failure->kind() == SocketError::Case::timeout; }
};

// Writes the head and then the body, within `timeout` seconds for both. The
// body is sent from where it lies, never copied behind the head. A failure is
// logged and returned, never thrown: the browser may simply have gone.
ReplySent sendReply(TCPSocket& connection, int status, const ReplyHeaders& headers, ByteView body,
                    const std::optional<std::string>& allowOrigin, double timeout);

// A JSON reply: the body with "Content-Type" "application/json; charset=utf-8".
void sendJsonReply(TCPSocket& connection, int status, const std::string& json,
                   const std::optional<std::string>& allowOrigin, double timeout);

}  // namespace vellastra
