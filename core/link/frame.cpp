#include "core/link/frame.h"

#include <algorithm>
#include <cstdio>
#include <span>
#include <string>
#include <utility>

#include "core/link/text.h"

namespace vellastra {

namespace {

constexpr std::size_t compactAfter = 65536;
constexpr std::size_t receiveSize = 65536;

void appendLittleEndian(Bytes& out, std::uint64_t value, int size) {
  for (int i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint32_t readLittleEndian(ByteView bytes) {
  std::uint32_t value = 0;
  for (std::size_t i = bytes.size(); i > 0; --i) value = (value << 8) | bytes[i - 1];
  return value;
}

std::string hex4(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(value));
  return text;
}

}  // namespace

Bytes makeFrame(std::string_view tag, ByteView payload, std::uint8_t headerByte) {
  const ByteView tagBytes = asBytes(tag);
  Bytes frame;
  frame.reserve(frameHeaderSize + payload.size() + frameTrailerSize);
  frame.push_back('<');
  frame.push_back('h');
  frame.insert(frame.end(), tagBytes.begin(), tagBytes.end());
  appendLittleEndian(frame, payload.size(), 4);
  frame.push_back(headerByte);
  frame.push_back('>');
  frame.insert(frame.end(), payload.begin(), payload.end());
  frame.push_back('<');
  frame.insert(frame.end(), tagBytes.begin(), tagBytes.end());
  appendLittleEndian(frame, frameChecksum(payload), 2);
  frame.push_back('>');
  return frame;
}

// Summed in fixed blocks into a wider total so that the compiler can use
// vector instructions; a sum modulo 2^32 is still right modulo 65536.
std::uint16_t frameChecksum(ByteView payload) {
  constexpr std::size_t block = 64;
  std::uint32_t sum = 0;
  std::size_t i = 0;
  for (; i + block <= payload.size(); i += block) {
    std::uint32_t part = 0;
    for (std::size_t j = 0; j < block; ++j) part += payload[i + j];
    sum += part;
  }
  for (; i < payload.size(); ++i) sum += payload[i];
  return static_cast<std::uint16_t>(sum);
}

// ---------------------------------------------------------------------------
// FrameError

FrameError::FrameError(Case kind, std::string description)
    : kind_(kind), description_(std::move(description)) {}

FrameError FrameError::outOfStep(std::string text) {
  return {Case::outOfStep, "the byte stream is out of step (" + text + ")"};
}

FrameError FrameError::badChecksum(std::string tag, std::uint16_t expected, std::uint16_t got) {
  return {Case::badChecksum, "a " + tag + " frame failed its checksum (sent " + hex4(got) +
                                 ", computed " + hex4(expected) + ")"};
}

FrameError::Case FrameError::kind() const { return kind_; }
std::string FrameError::description() const { return description_; }
const char* FrameError::what() const noexcept { return description_.c_str(); }

// ---------------------------------------------------------------------------
// FrameReader

FrameReader::FrameReader(std::shared_ptr<TCPSocket> socket) : socket_(std::move(socket)) {}

std::size_t FrameReader::buffered() const { return end_ - start_; }

ByteView FrameReader::unconsumed() const {
  return ByteView(buffer_.data() + start_, buffered());
}

ByteView FrameReader::take(std::size_t count) {
  const ByteView taken(buffer_.data() + start_, count);
  start_ += count;
  return taken;
}

void FrameReader::compact() {
  std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(start_),
            buffer_.begin() + static_cast<std::ptrdiff_t>(end_), buffer_.begin());
  end_ -= start_;
  start_ = 0;
}

// Consumed bytes are dropped only here, at most once per 64 KiB consumed, so
// a long transfer is not shifted frame by frame. The room after the received
// bytes only grows, so it is zeroed once, not for every receive.
void FrameReader::fill(std::size_t count, const Watch& watch) {
  while (buffered() < count) {
    if (start_ > compactAfter) compact();
    if (buffer_.size() < end_ + receiveSize) buffer_.resize(end_ + receiveSize);
    end_ += socket_->receiveWatched(std::span(buffer_).subspan(end_, receiveSize), watch.timeout,
                                    watch.stop, watch.keepalive, watch.connection, watch.stall,
                                    watch.quiet);
    if (onBytes) onBytes();
  }
}

Frame FrameReader::readFrame(const StopSignal* stop, const KeepaliveReplies* keepalive,
                             const ConnectionActivity& connection, double timeout, double stall,
                             double quiet) {
  const Watch watch{stop, keepalive, connection, timeout, stall, quiet};
  // The frame is consumed only once it is whole, so that after a failed receive
  // the buffered bytes are still in step.
  fill(frameHeaderSize, watch);
  // A view into the buffer: good only until the next fill.
  const ByteView header = unconsumed().first(frameHeaderSize);
  if (header[0] != '<' || header[1] != 'h' || header[11] != '>') {
    take(frameHeaderSize);
    throw FrameError::outOfStep("expected a frame header, got " + hex(header, 32));
  }
  std::string tag = decodeUtf8Lossy(header.subspan(2, 4));
  const std::uint8_t headerByte = header[10];
  const std::uint32_t length = readLittleEndian(header.subspan(6, 4));
  if (length > maxFramePayload) {
    take(frameHeaderSize);
    throw FrameError::outOfStep(tag + " frame claims " + std::to_string(length) + " bytes");
  }

  fill(frameHeaderSize + length + frameTrailerSize, watch);
  const ByteView tagBytes = take(frameHeaderSize).subspan(2, 4);
  const ByteView payload = take(length);
  const ByteView trailer = take(frameTrailerSize);
  if (trailer[0] != '<' || trailer[7] != '>' ||
      !std::equal(tagBytes.begin(), tagBytes.end(), trailer.begin() + 1)) {
    throw FrameError::outOfStep(tag + " frame trailer was " + hex(trailer, 32));
  }
  const std::uint16_t got = static_cast<std::uint16_t>(readLittleEndian(trailer.subspan(5, 2)));
  const std::uint16_t expected = frameChecksum(payload);
  if (got != expected) throw FrameError::badChecksum(std::move(tag), expected, got);
  return Frame{std::move(tag), headerByte, Bytes(payload.begin(), payload.end())};
}

}  // namespace vellastra
