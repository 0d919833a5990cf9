/*
 * Translates request payloads into typed requests and builds the payloads of the replies.
 * readRequest tells requests apart by tag and exact payload size. The reply functions leave the
 * framing to their caller, while notAFrame takes the place of a whole frame.
 */
#include "sim/logger_protocol.h"

#include <algorithm>

#include "core/link/message_layout.h"

namespace vellastra::sim {

namespace {

Request fileRequest(ByteView payload) {
  Request request;
  request.kind = Request::Kind::file;
  std::string name;
  // Stops at the first zero byte or at the end of the payload, so a name without a terminator
  // cannot run past it.
  for (std::size_t i = fileRequestNameAt; i < payload.size() && payload[i] != 0; ++i) {
    name += static_cast<char>(payload[i]);
  }
  if (readLittleEndian16(payload, fileRequestKindAt) != fileRequestKindList && !name.empty()) {
    request.name = name;
  }
  return request;
}

}  // namespace

Request readRequest(std::string_view tag, ByteView payload) {
  Request request;
  // The sizes are compared exactly, which keeps the fixed-offset reads below inside the payload.
  if (tag == "STCP" && payload.size() == helloRequestSize) {
    request.kind = Request::Kind::hello;
  } else if (tag == "STCP" && payload.size() == dataRequestSize) {
    request.kind = Request::Kind::data;
    request.offset = readLittleEndian32(payload, 0);
  } else if (tag == "STNC" && payload.size() == fileRequestSize) {
    request = fileRequest(payload);
  }
  return request;
}

std::string_view storedName(std::string_view requested) {
  if (requested.starts_with(remoteFolder)) requested.remove_prefix(remoteFolder.size());
  return requested;
}

Bytes helloReply(Model model) {
  Bytes payload = {0x01, 0x00, 0x00, 0x00, 0x06, 0x09, 0x00, 0x00};
  if (model == Model::five) payload[5] = 0x19;
  return payload;
}

Bytes headerReply(std::uint32_t size, std::size_t length) {
  // Built large enough for both fields first and cut to the asked length afterwards. A length of
  // 10 therefore returns 10 bytes, ending before the size field at 16.
  Bytes payload(std::max<std::size_t>(length, minHeaderReply), 0);
  writeLittleEndian32(payload, 0, 0x40);  // our own mark: the header's length
  writeLittleEndian32(payload, headerReplySizeAt, size);
  payload.resize(length);
  return payload;
}

Bytes dataReply(std::uint32_t offset, ByteView data) {
  // Empty data still gives a reply that holds the offset.
  Bytes payload(dataReplyDataAt + data.size());
  writeLittleEndian32(payload, 0, offset);
  std::copy(data.begin(), data.end(), payload.begin() + dataReplyDataAt);
  return payload;
}

Bytes keepaliveAnswer() {
  Bytes answer(keepaliveAnswerLength, 0);
  writeLittleEndian32(answer, 0, keepaliveAnswerLength);
  constexpr std::string_view name = "vellastra-sim 5S";
  // The name starts at byte 8; the bytes before it, past the length, and those after it stay zero.
  std::copy(name.begin(), name.end(), answer.begin() + 8);
  return answer;
}

Bytes notAFrame() {
  constexpr std::string_view text = "this is not a frame\n";
  return Bytes(text.begin(), text.end());
}

}  // namespace vellastra::sim
