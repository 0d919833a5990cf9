#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/base/bytes.h"
#include "core/link/frame.h"

namespace vellastra::sim {

using RequestFrame = Frame;

// The peer sent bytes that are not a well-formed frame; the stream cannot be
// followed any further.
class MalformedRequest : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Cuts the logger's incoming TCP byte stream into frames.
class RequestReader {
 public:
  // Requests are small; anything announcing more is not one of them.
  static constexpr std::size_t maxRequestPayload = 65536;

  void append(ByteView bytes);
  // The next whole frame, if one is buffered. Throws MalformedRequest.
  std::optional<RequestFrame> next();

 private:
  Bytes buffer_;
  std::size_t start_ = 0;
};

}  // namespace vellastra::sim
