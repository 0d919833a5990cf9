#include "sim/logger_protocol.h"

#include <algorithm>
#include <cstdio>

namespace vellastra::sim {

namespace {

constexpr std::string_view remoteFolder = "1:/mem/";
constexpr std::uint16_t listKind = 36;
constexpr std::size_t nameOffset = 32;

void putLittleEndian(Bytes& bytes, std::size_t at, std::uint64_t value, int size) {
  for (int i = 0; i < size; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t littleEndian(ByteView bytes, std::size_t at, int size) {
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = (value << 8) | bytes[at + i];
  return value;
}

Request fileRequest(ByteView payload) {
  Request request;
  request.kind = Request::Kind::file;
  std::string name;
  for (std::size_t i = nameOffset; i < payload.size() && payload[i] != 0; ++i) {
    name += static_cast<char>(payload[i]);
  }
  if (littleEndian(payload, 8, 2) != listKind && !name.empty()) request.name = name;
  return request;
}

}  // namespace

Request readRequest(std::string_view tag, ByteView payload) {
  Request request;
  if (tag == "STCP" && payload.size() == 8) {
    request.kind = Request::Kind::hello;
  } else if (tag == "STCP" && payload.size() == 4) {
    request.kind = Request::Kind::data;
    request.offset = littleEndian(payload, 0, 4);
  } else if (tag == "STNC" && payload.size() == 64) {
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
  Bytes payload(std::max<std::size_t>(length, 20), 0);
  putLittleEndian(payload, 0, 0x40, 4);  // our own mark: the header's length
  putLittleEndian(payload, 16, size, 4);
  payload.resize(length);
  return payload;
}

Bytes dataReply(std::uint32_t offset, ByteView data) {
  Bytes payload(4 + data.size());
  putLittleEndian(payload, 0, offset, 4);
  std::copy(data.begin(), data.end(), payload.begin() + 4);
  return payload;
}

Bytes keepaliveAnswer() {
  Bytes answer(keepaliveAnswerLength, 0);
  putLittleEndian(answer, 0, keepaliveAnswerLength, 4);
  constexpr std::string_view name = "vellastra-sim 5S";
  std::copy(name.begin(), name.end(), answer.begin() + 8);
  return answer;
}

Bytes notAFrame() {
  constexpr std::string_view text = "this is not a frame\n";
  return Bytes(text.begin(), text.end());
}

std::string hexBytes(ByteView bytes, std::size_t limit) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
    char pair[4];
    std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
    if (!text.empty()) text += ' ';
    text += pair;
  }
  if (bytes.size() > limit) text += " ...";
  return text;
}

}  // namespace vellastra::sim
