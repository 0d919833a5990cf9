#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/base/bytes.h"

namespace vellastra::sim {

// The two loggers we play: the 5S answers the UDP keepalive, the 5 never does.
enum class Model { fiveS, five };

// The replies a one-time fault (bad checksum, garbage) can hit.
enum class FaultReply { hello, header, data };

inline constexpr std::size_t defaultChunkSize = 4096;

struct SimOptions {
  std::string bindAddress = "127.0.0.1";
  std::uint16_t tcpPort = 0, udpPort = 0;  // 0 = pick free ports
  Model model = Model::fiveS;
  std::size_t chunkSize = defaultChunkSize;  // file bytes per data reply
  double rateLimit = 0;                      // TCP reply bytes per second, 0 = unlimited
  bool quiet = false;                        // no request lines on stderr

  // Faults, all off by default. Byte counts are bytes of session files sent
  // in data replies (the list never counts), summed over all connections.
  std::optional<std::int64_t> dropAfterBytes;   // cut the reply carrying byte N, close (once)
  std::optional<std::int64_t> dropEveryBytes;   // the same at byte N, 2N, 3N, ... (N > 0)
  std::optional<std::int64_t> stallAfterBytes;  // then TCP and UDP silent (once)
  double stallSeconds = 0;
  bool noResume = false;         // a transfer's first data request is answered from 0
  bool badChecksumOnce = false;  // the first `faultReply` reply has checksum + 1
  bool garbageOnce = false;      // the first `faultReply` reply is bytes that are no frame
  FaultReply faultReply = FaultReply::data;
  bool neverAnswerHello = false;  // the connection goes silent at HELLO
  bool zeroFirstHeader = false;   // every file request gets a size-0 header, then the real one
  bool shortDataOnce = false;     // the first session data reply carries only the offset
  std::optional<std::size_t> headerLength;     // header payload length for session files (64)
  std::optional<std::uint32_t> announcedSize;  // size announced for every session file
  // A second connection while one is served is refused, as on the logger: the
  // listening socket is closed while a connection is served, so a connect
  // fails with ECONNREFUSED. A client that reconnects the moment it has closed
  // can be refused too, before the close has been seen; clients retry. With
  // this set the second connection is accepted and reset at once instead.
  bool resetWhileServing = false;

  // The list.
  bool listWithoutSizes = false;
  bool listHeader = true;
  std::optional<Bytes> listBytes;  // serve these bytes as the list

  std::optional<Bytes> helloReplyPayload;  // override the HELLO reply payload
  std::optional<Bytes> keepaliveReply;     // override the 5S keepalive answer
};

}  // namespace vellastra::sim
