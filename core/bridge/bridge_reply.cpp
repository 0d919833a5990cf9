/*
 * Builds the head of an HTTP/1.1 reply as one string and sends it, then the body, over a
 * connection that the headers declare closed afterwards. sendJsonReply goes through sendReply,
 * which takes its head from replyHead. A socket error ends up in the returned ReplySent and in the
 * log.
 */
#include "core/bridge/bridge_reply.h"

#include <algorithm>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/link/socket_error.h"

namespace vellastra {

std::string_view reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

std::string replyHead(int status, const ReplyHeaders& headers,
                      std::optional<std::size_t> bodyLength,
                      const std::optional<std::string>& allowOrigin) {
  ReplyHeaders all = headers;
  // Presence decides, not the value: an empty body still gets a length of 0, and only nullopt
  // leaves the header out.
  if (bodyLength) all.emplace_back("Content-Length", std::to_string(*bodyLength));
  all.emplace_back("Cache-Control", "no-store");
  all.emplace_back("X-Content-Type-Options", "nosniff");
  all.emplace_back("Connection", "close");
  all.emplace_back("Vary", "Origin, Access-Control-Request-Private-Network");
  if (allowOrigin) {
    all.emplace_back("Access-Control-Allow-Origin", *allowOrigin);
    // A script from another origin can read a header such as Content-Disposition only if it is
    // named here.
    all.emplace_back("Access-Control-Expose-Headers",
                     "Content-Length, Content-Disposition, X-MyChron-Session");
  }
  if (status == 405) all.emplace_back("Allow", "GET, OPTIONS");
  if (status == 503) all.emplace_back("Retry-After", std::to_string(busyRetryAfter));

  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reasonPhrase(status));
  // Each header brings the line break before it, so the closing "\r\n\r\n" ends the last one and
  // adds the empty line.
  for (const auto& [name, value] : all) head += "\r\n" + name + ": " + value;
  head += "\r\n\r\n";
  return head;
}

ReplySent sendReply(TCPSocket& connection, int status, const ReplyHeaders& headers, ByteView body,
                    const std::optional<std::string>& allowOrigin, double timeout) {
  const std::string head = replyHead(status, headers, body.size(), allowOrigin);
  // Taken before the head goes out, so both sends share one limit: if the head uses 4 of 10
  // seconds, the body has 6 left.
  const Clock::time_point deadline = deadlineAfter(timeout);
  ReplySent sent;
  try {
    connection.send(asBytes(head), timeout);
    // The count is kept in sent, which lives outside the try, so it is still there to report when
    // this call throws.
    connection.send(body, std::max(0.0, secondsUntil(deadline)), sent.bodyBytes);
  } catch (const SocketError& error) {
    sent.failure = error;
    // A timeout while the head is being sent comes here too, with 0 body bytes.
    if (sent.cut()) {
      Log::warn("serve", "the page did not take the reply within the send limit of " +
                             formatInterval(timeout) + " s: cut off after " +
                             humanBytes(static_cast<std::int64_t>(sent.bodyBytes)) + " of " +
                             humanBytes(static_cast<std::int64_t>(body.size())));
    } else {
      Log::warn("serve",
                "the browser went away before the reply was sent (" + error.description() + ")");
    }
  }
  return sent;
}

void sendJsonReply(TCPSocket& connection, int status, const std::string& json,
                   const std::optional<std::string>& allowOrigin, double timeout) {
  sendReply(connection, status, {{"Content-Type", std::string(jsonContentType)}}, asBytes(json),
            allowOrigin, timeout);
}

}  // namespace vellastra
