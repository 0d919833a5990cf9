/*
 * Turns the bytes that arrive on a connection into a BridgeRequest. readRequest gathers pieces
 * until the head is complete, the size limit is reached or the time is up, and passes the buffer
 * to parseRequest, which decodes it, cuts it into lines and fills in the fields. The pieces made
 * by split, wordsOf and trimmed are views into the one decoded string, so that string must outlive
 * them; what goes into the request is copied out.
 */
#include "core/bridge/bridge_request.h"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

#include "core/base/ascii_case.h"
#include "core/base/text.h"
#include "core/link/socket_error.h"

namespace vellastra {
namespace {

constexpr std::string_view headEnd = "\r\n\r\n";

// A Latin-1 byte is its own code point, so one from 0x80 up becomes two UTF-8 bytes: 0xEB gives
// 0xC0 | 3 = 0xC3, then 0x80 | 0x2B = 0xAB. Twice the input size is therefore the most the result
// can need.
std::string latin1ToUtf8(ByteView bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    if (byte < 0x80) {
      text += static_cast<char>(byte);
    } else {
      text += static_cast<char>(0xC0 | (byte >> 6));
      text += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return text;
}

std::string decodeText(ByteView bytes) {
  if (isValidUtf8(bytes)) return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
  return latin1ToUtf8(bytes);
}

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Returns at least one piece, even for empty text, which is why parseRequest may call
// lines.front() unchecked. Neighbouring separators give empty pieces, which wordsOf drops. The
// separator must not be empty, or the loop would never advance.
std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const std::size_t at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + separator.size());
  }
}

std::vector<std::string_view> wordsOf(std::string_view line) {
  std::vector<std::string_view> words;
  for (std::string_view piece : split(line, " "))
    if (!piece.empty()) words.push_back(piece);
  return words;
}

// Whether the head ends in the buffer, looking only where the bytes that came
// after the first `checked` ones could have completed it.
bool holdsHeadEnd(const Bytes& buffer, std::size_t checked) {
  // The end mark can straddle two reads, so the search steps back three bytes: with 100 bytes
  // checked it starts at 97.
  const std::size_t from = checked < headEnd.size() ? 0 : checked - (headEnd.size() - 1);
  const auto start = buffer.begin() + static_cast<std::ptrdiff_t>(from);
  return std::search(start, buffer.end(), headEnd.begin(), headEnd.end()) != buffer.end();
}

}  // namespace

std::optional<std::string> BridgeRequest::header(const std::string& name) const {
  const auto it = headers.find(name);
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

bool BridgeRequest::repeats(const std::string& name) const { return repeated.contains(name); }

std::optional<BridgeRequest> parseRequest(ByteView bytes) {
  const std::string text = decodeText(bytes);
  // Without an empty line find gives npos, and substr then takes the whole text as the head.
  const std::string_view head = std::string_view(text).substr(0, text.find(headEnd));
  const std::vector<std::string_view> lines = split(head, "\r\n");

  const std::vector<std::string_view> requestLine = wordsOf(lines.front());
  if (requestLine.size() != 3 || !requestLine[2].starts_with("HTTP/1.")) return std::nullopt;

  BridgeRequest request;
  request.method = upperAscii(requestLine[0]);
  const std::string_view target = requestLine[1];
  const std::size_t question = target.find('?');
  request.path = std::string(target.substr(0, question));
  if (question != std::string_view::npos) request.query = std::string(target.substr(question + 1));
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::size_t colon = lines[i].find(':');
    if (colon == std::string_view::npos) continue;
    std::string name = lowerAscii(trimmed(lines[i].substr(0, colon)));
    std::string value(trimmed(lines[i].substr(colon + 1)));
    // try_emplace leaves the value alone when the name is there already.
    const auto [it, fresh] = request.headers.try_emplace(name, std::move(value));
    if (fresh) continue;
    it->second = std::move(value);
    // The map made its own copy of the name, so this one can be moved. A third header of the same
    // name leaves the set as it is.
    request.repeated.insert(std::move(name));
  }
  return request;
}

std::optional<BridgeRequest> readRequest(TCPSocket& connection, double readTimeout) {
  // One limit for the whole head: a client that trickles a byte now and then
  // must not hold a connection slot for longer than one that sends nothing.
  const Clock::time_point deadline = deadlineAfter(readTimeout);
  Bytes buffer;
  // The limit is tested before each receive, so the last piece may carry the buffer past it. A
  // head still unfinished then is parsed from what came, not refused here.
  while (buffer.size() < requestHeadLimit) {
    const std::size_t checked = buffer.size();
    const double left = secondsUntil(deadline);
    if (left <= 0) return std::nullopt;
    try {
      const Bytes piece = connection.receive(requestReadChunk, left);
      buffer.insert(buffer.end(), piece.begin(), piece.end());
    } catch (const SocketError&) {
      return std::nullopt;  // timed out, closed or failed: closed without a reply
    }
    if (holdsHeadEnd(buffer, checked)) break;
  }
  return parseRequest(buffer);
}

}  // namespace vellastra
