// The frame reader against a reading of the frame format written out here on
// its own: whatever bytes come, in whatever pieces, the reader hands out
// exactly the frames that the format says are there, in order, and then fails
// the way the format says.
//
// Input: one byte n (taken modulo 16), n bytes that give the sizes of the
// pieces the stream arrives in (1 to 256 bytes, used in turn), then the
// stream. With n = 0 it arrives in one piece.

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/text.h"
#include "core/link/frame.h"
#include "core/link/socket.h"
#include "core/link/socket_error.h"

namespace {

using namespace vellastra;

struct Idle : ConnectionActivity {
  Clock::time_point lastBytes() const override { return Clock::now(); }
};

enum class End { closed, outOfStep, badChecksum };

struct Reading {
  std::vector<Frame> frames;
  End end = End::closed;
  std::string reason;  // what an out-of-step reader reports
};

std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

// The frames of `stream` as the format defines them, up to the first fault;
// a stream that ends inside a frame ends with the peer's close.
Reading expectedReading(ByteView stream) {
  Reading reading;
  std::size_t at = 0;
  for (;;) {
    const std::size_t left = stream.size() - at;
    if (left < 12) return reading;
    const std::uint8_t* head = stream.data() + at;
    const std::string tag = decodeUtf8Lossy(stream.subspan(at + 2, 4));
    if (head[0] != 0x3C || head[1] != 0x68 || head[11] != 0x3E) {
      reading.end = End::outOfStep;
      reading.reason = "expected a frame header, got " + hex(stream.subspan(at, 12), 32);
      return reading;
    }
    const std::uint32_t length = le32(head + 6);
    if (length > 4194304) {
      reading.end = End::outOfStep;
      reading.reason = tag + " frame claims " + std::to_string(length) + " bytes";
      return reading;
    }
    if (left < 20 + std::size_t{length}) return reading;
    const std::uint8_t* tail = head + 12 + length;
    bool sameTag = true;
    for (int i = 0; i < 4; ++i) sameTag = sameTag && tail[1 + i] == head[2 + i];
    if (tail[0] != 0x3C || tail[7] != 0x3E || !sameTag) {
      reading.end = End::outOfStep;
      reading.reason = tag + " frame trailer was " + hex(ByteView(tail, 8), 32);
      return reading;
    }
    unsigned sum = 0;
    for (std::uint32_t i = 0; i < length; ++i) sum += head[12 + i];
    if ((sum & 0xFFFF) != (unsigned{tail[5]} | unsigned{tail[6]} << 8)) {
      reading.end = End::badChecksum;
      return reading;
    }
    reading.frames.push_back(Frame{tag, head[10], Bytes(head + 12, head + 12 + length)});
    at += 20 + length;
  }
}

// Sends the stream as separate records, so that every receive of the reader
// gets one piece; then closes the sending end.
int streamInPieces(ByteView stream, const std::vector<std::size_t>& sizes) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0, ends) != 0) std::abort();
  constexpr int mostPieces = 64;  // what the socket buffer surely holds
  std::size_t at = 0;
  for (int piece = 0; at < stream.size(); ++piece) {
    std::size_t size = sizes.empty() || piece + 1 == mostPieces
                           ? stream.size() - at
                           : std::min(sizes[piece % sizes.size()], stream.size() - at);
    if (::send(ends[1], stream.data() + at, size, 0) != static_cast<ssize_t>(size)) std::abort();
    at += size;
  }
  ::close(ends[1]);
  return ends[0];
}

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t pieces = std::min<std::size_t>(data[0] % 16, size - 1);
  std::vector<std::size_t> sizes;
  for (std::size_t i = 0; i < pieces; ++i) sizes.push_back(std::size_t{data[1 + i]} + 1);
  const ByteView stream(data + 1 + pieces, size - 1 - pieces);
  if (stream.size() > 60000) return 0;  // one record must hold the stream

  const Reading expected = expectedReading(stream);
  auto socket = std::make_shared<TCPSocket>(streamInPieces(stream, sizes));
  FrameReader reader(socket);
  const Idle idle;
  std::size_t next = 0;
  for (;;) {
    try {
      const Frame frame = reader.readFrame({nullptr, nullptr, &idle, 4.0}, 5.0);
      check(next < expected.frames.size());
      const Frame& wanted = expected.frames[next++];
      check(frame.tag == wanted.tag && frame.headerByte == wanted.headerByte &&
            frame.payload == wanted.payload);
    } catch (const FrameError& error) {
      check(next == expected.frames.size());
      if (error.kind() == FrameError::Case::badChecksum) {
        check(expected.end == End::badChecksum);
      } else {
        check(expected.end == End::outOfStep);
        check(error.description() == "the byte stream is out of step (" + expected.reason + ")");
      }
      return 0;
    } catch (const SocketError& error) {
      check(next == expected.frames.size());
      check(expected.end == End::closed && error.kind() == SocketError::Case::closed);
      return 0;
    }
  }
}
