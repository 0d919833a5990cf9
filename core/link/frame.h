#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/bytes.h"
#include "core/link/socket.h"

namespace vellastra {

// The logger's frame: "<h", a 4-letter tag, the payload length (u32 LE), a
// header byte, ">", the payload, then "<", the tag, the checksum (u16 LE), ">".
inline constexpr std::size_t frameHeaderSize = 12;
inline constexpr std::size_t frameTrailerSize = 8;
inline constexpr std::size_t maxFramePayload = 4194304;

// `tag` must be four bytes.
Bytes makeFrame(std::string_view tag, ByteView payload, std::uint8_t headerByte = 0);
// The sum of the bytes, modulo 65536.
std::uint16_t frameChecksum(ByteView payload);

struct Frame {
  std::string tag;
  std::uint8_t headerByte = 0;
  Bytes payload;
};

// A frame read in place: its views point into the reader's buffer and hold
// only until the reader's next read. A transfer takes each chunk from here
// straight into its own buffer.
struct FrameView {
  ByteView tag;
  std::uint8_t headerByte = 0;
  ByteView payload;
};

// What the bytes at the start of a stream hold: a whole frame (good), the
// start of one (needMore), or something that breaks the format (bad). Every
// view points into the bytes given to parseFrame.
struct FrameParse {
  enum class Status { good, bad, needMore };
  enum class Fault { none, header, length, trailer, checksum };

  Status status = Status::needMore;
  Fault fault = Fault::none;
  ByteView header;                     // the header's bytes, once they are there
  std::uint32_t length = 0;            // the payload length the header announces
  ByteView payload;                    // once the whole frame is there
  ByteView trailer;                    // once the whole frame is there
  std::uint16_t computedChecksum = 0;  // over `payload`, once it is there

  ByteView tag() const { return header.subspan(2, 4); }
  std::uint8_t headerByte() const { return header[10]; }
  std::uint16_t sentChecksum() const;
  // The bytes the frame takes up, once its header has been read.
  std::size_t size() const { return frameHeaderSize + length + frameTrailerSize; }
};

// Reads the frame at the start of `bytes`. A header that announces more than
// `maxPayload` bytes is bad before its payload arrives.
FrameParse parseFrame(ByteView bytes, std::size_t maxPayload = maxFramePayload);

class FrameError : public std::exception {
 public:
  enum class Case { outOfStep, badChecksum };

  static FrameError outOfStep(const std::string& text);
  // `expected` is computed over the payload received, `got` is the trailer's.
  static FrameError badChecksum(const std::string& tag, std::uint16_t expected, std::uint16_t got);

  Case kind() const;
  std::string description() const;
  const char* what() const noexcept override;

 private:
  FrameError(Case kind, std::string description);

  Case kind_;
  std::string description_;
};

// Reads frames from a TCP byte stream that may split a frame over reads or put
// several frames in one. After a FrameError the stream is not to be trusted.
// Used by one thread at a time.
class FrameReader {
 public:
  explicit FrameReader(std::shared_ptr<TCPSocket> socket);

  // Throws FrameError, or any SocketError of receiveWatched; `timeout` applies
  // to each receive.
  Frame readFrame(const ReceiveWatch& watch, double timeout);
  // The same, without copying the payload out of the reader's buffer.
  FrameView readFrameInPlace(const ReceiveWatch& watch, double timeout);

  // Run after every receive that added bytes.
  std::function<void()> onBytes;

 private:
  void fill(std::size_t count, const ReceiveWatch& watch, double timeout);
  // Consumes what a broken frame takes up and throws its FrameError.
  void throwFault(const FrameParse& parse);
  void compact();
  void consume(std::size_t count);
  ByteView unconsumed() const;
  std::size_t buffered() const;

  std::shared_ptr<TCPSocket> socket_;
  // Received bytes are buffer_[0, end_); the bytes after end_ are room for
  // the next receive, kept so that a receive costs no allocation or zeroing.
  Bytes buffer_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

}  // namespace vellastra
