/*
 * Buffers the raw stream and cuts whole frames off its front. After each append, next is called
 * until it returns nothing; start_ marks how much has been consumed, so taking a frame shifts no
 * bytes.
 */
#include "sim/request_reader.h"

#include "core/base/text.h"
#include "core/link/frame.h"

namespace vellastra::sim {

void RequestReader::append(ByteView bytes) {
  // Consumed bytes are dropped when nothing else is left, or once more than 65536 have piled up,
  // which spares a shift of the buffer for each small frame.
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
  const FrameParse parse = parseFrame(ByteView(buffer_).subspan(start_), maxRequestPayload);
  const ByteView tag = parse.status == FrameParse::Status::needMore ? ByteView() : parse.tag();
  // start_ has not moved when one of these is thrown, so another call would meet the same bytes
  // again.
  switch (parse.fault) {
    case FrameParse::Fault::none: break;
    case FrameParse::Fault::header:
      throw MalformedRequest("not a frame header: " + hex(parse.header, 12));
    case FrameParse::Fault::length:
      throw MalformedRequest("a request announcing " + std::to_string(parse.length) + " bytes");
    case FrameParse::Fault::trailer:
      throw MalformedRequest("a bad trailer: " + hex(parse.trailer, 8));
    case FrameParse::Fault::checksum:
      throw MalformedRequest("a " + std::string(tag.begin(), tag.end()) +
                             " request with a bad checksum");
  }
  if (parse.status == FrameParse::Status::needMore) return std::nullopt;
  start_ += parse.size();
  // The frame gets its own copies, because the next append may move or erase the buffer.
  return RequestFrame{std::string(tag.begin(), tag.end()), parse.headerByte(),
                      Bytes(parse.payload.begin(), parse.payload.end())};
}

}  // namespace vellastra::sim
