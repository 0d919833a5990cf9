#include "core/link/frame.h"

#include <algorithm>
#include <cstdio>
#include <span>
#include <string>
#include <utility>

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "core/base/text.h"

namespace vellastra {

namespace {

constexpr std::size_t compactAfter = 65536;
constexpr std::size_t receiveSize = 65536;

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
  appendLittleEndian32(frame, static_cast<std::uint32_t>(payload.size()));
  frame.push_back(headerByte);
  frame.push_back('>');
  frame.insert(frame.end(), payload.begin(), payload.end());
  frame.push_back('<');
  frame.insert(frame.end(), tagBytes.begin(), tagBytes.end());
  appendLittleEndian16(frame, frameChecksum(payload));
  frame.push_back('>');
  return frame;
}

// On x86-64 (which always has SSE2) sixteen bytes at a time: psadbw sums them into
// two 64-bit lanes in one instruction. Elsewhere summed in fixed blocks into
// a wider total so that the compiler can use vector instructions. A sum
// modulo 2^32 or 2^64 is still right modulo 65536.
std::uint16_t frameChecksum(ByteView payload) {
  std::uint64_t sum = 0;
  std::size_t i = 0;
#if defined(__SSE2__) && defined(__x86_64__)
  const __m128i zero = _mm_setzero_si128();
  __m128i lanes = zero;
  for (; i + 16 <= payload.size(); i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(payload.data() + i));
    lanes = _mm_add_epi64(lanes, _mm_sad_epu8(bytes, zero));
  }
  sum = static_cast<std::uint64_t>(_mm_cvtsi128_si64(lanes)) +
        static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(lanes, lanes)));
#else
  constexpr std::size_t block = 64;
  for (; i + block <= payload.size(); i += block) {
    std::uint32_t part = 0;
    for (std::size_t j = 0; j < block; ++j) part += payload[i + j];
    sum += part;
  }
#endif
  for (; i < payload.size(); ++i) sum += payload[i];
  return static_cast<std::uint16_t>(sum);
}

// ---------------------------------------------------------------------------
// FrameParse

std::uint16_t FrameParse::sentChecksum() const { return readLittleEndian16(trailer, 5); }

FrameParse parseFrame(ByteView bytes, std::size_t maxPayload) {
  FrameParse parse;
  if (bytes.size() < frameHeaderSize) return parse;
  parse.header = bytes.first(frameHeaderSize);
  const auto bad = [&parse](FrameParse::Fault fault) {
    parse.status = FrameParse::Status::bad;
    parse.fault = fault;
    return parse;
  };
  if (parse.header[0] != '<' || parse.header[1] != 'h' || parse.header[11] != '>') {
    return bad(FrameParse::Fault::header);
  }
  parse.length = readLittleEndian32(parse.header, 6);
  if (parse.length > maxPayload) return bad(FrameParse::Fault::length);
  if (bytes.size() < parse.size()) return parse;

  parse.payload = bytes.subspan(frameHeaderSize, parse.length);
  parse.trailer = bytes.subspan(frameHeaderSize + parse.length, frameTrailerSize);
  const ByteView tag = parse.tag();
  if (parse.trailer[0] != '<' || parse.trailer[7] != '>' ||
      !std::equal(tag.begin(), tag.end(), parse.trailer.begin() + 1)) {
    return bad(FrameParse::Fault::trailer);
  }
  parse.computedChecksum = frameChecksum(parse.payload);
  if (parse.sentChecksum() != parse.computedChecksum) return bad(FrameParse::Fault::checksum);
  parse.status = FrameParse::Status::good;
  return parse;
}

// ---------------------------------------------------------------------------
// FrameError

FrameError::FrameError(Case kind, std::string description)
    : kind_(kind), description_(std::move(description)) {}

FrameError FrameError::outOfStep(const std::string& text) {
  return {Case::outOfStep, "the byte stream is out of step (" + text + ")"};
}

FrameError FrameError::badChecksum(const std::string& tag, std::uint16_t expected,
                                   std::uint16_t got) {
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

ByteView FrameReader::unconsumed() const { return ByteView(buffer_.data() + start_, buffered()); }

void FrameReader::consume(std::size_t count) { start_ += count; }

void FrameReader::compact() {
  std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(start_),
            buffer_.begin() + static_cast<std::ptrdiff_t>(end_), buffer_.begin());
  end_ -= start_;
  start_ = 0;
}

// Consumed bytes are dropped only here: for nothing when no byte is left
// over, which is the rule under strict request and reply, and otherwise by a
// shift at most once per 64 KiB consumed, so a long transfer is not shifted
// frame by frame. The room after the received bytes only grows, so it is
// zeroed once, not for every receive.
void FrameReader::fill(std::size_t count, const ReceiveWatch& watch, double timeout) {
  while (buffered() < count) {
    if (start_ == end_) {
      // Nothing left to keep: the next reply lands at the start again, in
      // memory that the last one has just warmed.
      start_ = end_ = 0;
    } else if (start_ > compactAfter) {
      compact();
    }
    if (buffer_.size() < end_ + receiveSize) buffer_.resize(end_ + receiveSize);
    end_ += socket_->receiveWatched(std::span(buffer_).subspan(end_, receiveSize), timeout, watch);
    if (onBytes) onBytes();
  }
}

// The frame is consumed only once it is whole, so that after a failed receive
// the buffered bytes are still in step. The parse's views point into the
// buffer: good until the next fill.
FrameView FrameReader::readFrameInPlace(const ReceiveWatch& watch, double timeout) {
  fill(frameHeaderSize, watch, timeout);
  FrameParse parse = parseFrame(unconsumed());
  if (parse.status == FrameParse::Status::needMore) {
    fill(parse.size(), watch, timeout);
    parse = parseFrame(unconsumed());
  }
  if (parse.fault != FrameParse::Fault::none) throwFault(parse);
  consume(parse.size());
  return FrameView{parse.tag(), parse.headerByte(), parse.payload};
}

Frame FrameReader::readFrame(const ReceiveWatch& watch, double timeout) {
  const FrameView frame = readFrameInPlace(watch, timeout);
  return Frame{decodeUtf8Lossy(frame.tag), frame.headerByte,
               Bytes(frame.payload.begin(), frame.payload.end())};
}

void FrameReader::throwFault(const FrameParse& parse) {
  const std::string tag = decodeUtf8Lossy(parse.tag());
  switch (parse.fault) {
    case FrameParse::Fault::none: return;
    case FrameParse::Fault::header:
      consume(frameHeaderSize);
      throw FrameError::outOfStep("expected a frame header, got " + hex(parse.header, 32));
    case FrameParse::Fault::length:
      consume(frameHeaderSize);
      throw FrameError::outOfStep(tag + " frame claims " + std::to_string(parse.length) + " bytes");
    case FrameParse::Fault::trailer:
      consume(parse.size());
      throw FrameError::outOfStep(tag + " frame trailer was " + hex(parse.trailer, 32));
    case FrameParse::Fault::checksum:
      consume(parse.size());
      throw FrameError::badChecksum(tag, parse.computedChecksum, parse.sentChecksum());
  }
}

}  // namespace vellastra
