#pragma once

// Raw HTTP over loopback for the bridge's tests: requests are written byte
// for byte, replies read until the bridge closes the connection.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.h"
#include "core/link/socket.h"
#include "core/link/socket_error.h"

namespace vellastra::testing {

struct RawReply {
  Bytes bytes;          // everything the bridge wrote before closing
  bool closed = false;  // the bridge closed (rather than the wait running out)
};

struct HttpReply {
  int status = 0;
  std::string statusLine;
  std::vector<std::pair<std::string, std::string>> headers;  // in order, as written
  std::string body;

  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [key, value] : headers)
      if (key == name) return value;
    return std::nullopt;
  }
  bool has(std::string_view name) const { return header(name).has_value(); }
};

// Reads until the peer closes or `timeout` seconds pass.
inline RawReply readAll(TCPSocket& socket, double timeout) {
  RawReply reply;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
  for (;;) {
    const double left =
        std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return reply;
    try {
      const Bytes piece = socket.receive(65536, left);
      reply.bytes.insert(reply.bytes.end(), piece.begin(), piece.end());
    } catch (const SocketError& error) {
      reply.closed = error.kind() != SocketError::Case::timeout;
      return reply;
    }
  }
}

inline std::optional<HttpReply> parseReply(const Bytes& bytes) {
  const std::string text(bytes.begin(), bytes.end());
  const std::size_t end = text.find("\r\n\r\n");
  if (end == std::string::npos) return std::nullopt;
  HttpReply reply;
  reply.body = text.substr(end + 4);
  std::string_view head(text.data(), end);
  std::size_t lineEnd = head.find("\r\n");
  reply.statusLine = std::string(head.substr(0, lineEnd));
  if (reply.statusLine.size() < 12) return std::nullopt;
  reply.status = std::stoi(reply.statusLine.substr(9, 3));
  while (lineEnd != std::string_view::npos) {
    head.remove_prefix(lineEnd + 2);
    lineEnd = head.find("\r\n");
    const std::string_view line = head.substr(0, lineEnd);
    const std::size_t colon = line.find(": ");
    if (colon == std::string_view::npos) return std::nullopt;
    reply.headers.emplace_back(std::string(line.substr(0, colon)),
                               std::string(line.substr(colon + 2)));
  }
  return reply;
}

inline TCPSocket connectTo(std::uint16_t port) {
  return TCPSocket::connect("127.0.0.1", port, 2.0);
}

// Sends `request` as it stands and reads what comes back.
inline RawReply askRaw(std::uint16_t port, std::string_view request, double timeout = 10.0) {
  TCPSocket socket = connectTo(port);
  socket.send(asBytes(request), 2.0);
  return readAll(socket, timeout);
}

inline std::optional<HttpReply> ask(std::uint16_t port, std::string_view request,
                                    double timeout = 10.0) {
  return parseReply(askRaw(port, request, timeout).bytes);
}

// A GET with the bridge's own Host and, when given, an Origin.
inline std::string getRequest(std::uint16_t port, std::string_view path,
                              std::optional<std::string_view> origin = std::nullopt) {
  std::string request =
      "GET " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  if (origin) request += "Origin: " + std::string(*origin) + "\r\n";
  return request + "\r\n";
}

}  // namespace vellastra::testing
