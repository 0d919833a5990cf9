#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/link/bytes.h"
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

class FrameError : public std::exception {
 public:
  enum class Case { outOfStep, badChecksum };

  static FrameError outOfStep(std::string text);
  // `expected` is computed over the payload received, `got` is the trailer's.
  static FrameError badChecksum(std::string tag, std::uint16_t expected, std::uint16_t got);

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
  Frame readFrame(const StopSignal* stop, const KeepaliveReplies* keepalive,
                  const ConnectionActivity& connection, double timeout, double stall,
                  double quiet = defaultStreamQuiet);

  // Run after every receive that added bytes.
  std::function<void()> onBytes;

 private:
  struct Watch {
    const StopSignal* stop;
    const KeepaliveReplies* keepalive;
    const ConnectionActivity& connection;
    double timeout;
    double stall;
    double quiet;
  };
  void fill(std::size_t count, const Watch& watch);
  void compact();
  ByteView take(std::size_t count);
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
