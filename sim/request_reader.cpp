#include "sim/request_reader.h"

#include <algorithm>

#include "core/link/frame.h"
#include "sim/logger_protocol.h"

namespace vellastra::sim {

namespace {

std::uint32_t littleEndian(const std::uint8_t* bytes, int size) {
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

}  // namespace

void RequestReader::append(ByteView bytes) {
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  } else if (start_ > maxRequestPayload) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

std::optional<RequestFrame> RequestReader::next() {
  const std::size_t buffered = buffer_.size() - start_;
  if (buffered < frameHeaderSize) return std::nullopt;
  const std::uint8_t* header = buffer_.data() + start_;
  if (header[0] != '<' || header[1] != 'h' || header[11] != '>') {
    throw MalformedRequest("not a frame header: " + hexBytes(ByteView(header, frameHeaderSize), 12));
  }
  const std::uint32_t length = littleEndian(header + 6, 4);
  if (length > maxRequestPayload) {
    throw MalformedRequest("a request announcing " + std::to_string(length) + " bytes");
  }
  if (buffered < frameHeaderSize + length + frameTrailerSize) return std::nullopt;
  const std::uint8_t* payload = header + frameHeaderSize;
  const std::uint8_t* trailer = payload + length;
  RequestFrame frame;
  frame.tag.assign(header + 2, header + 6);
  frame.headerByte = header[10];
  frame.payload.assign(payload, trailer);
  if (trailer[0] != '<' || trailer[7] != '>' || !std::equal(header + 2, header + 6, trailer + 1)) {
    throw MalformedRequest("a bad trailer: " + hexBytes(ByteView(trailer, frameTrailerSize), 8));
  }
  if (littleEndian(trailer + 5, 2) != frameChecksum(frame.payload)) {
    throw MalformedRequest("a " + frame.tag + " request with a bad checksum");
  }
  start_ += frameHeaderSize + length + frameTrailerSize;
  return frame;
}

}  // namespace vellastra::sim
