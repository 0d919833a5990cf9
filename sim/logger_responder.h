#pragma once

#include <cstdint>
#include <string>

#include "core/base/bytes.h"
#include "sim/logger_protocol.h"
#include "sim/request_reader.h"
#include "sim/session_store.h"
#include "sim/sim_options.h"
#include "sim/sim_stats.h"

namespace vellastra::sim {

// The faults' progress and the byte count they watch, shared by every
// connection of one simulator run (one connection at a time).
struct FaultState {
  std::int64_t sessionBytesSent = 0;
  bool dropped = false;
  std::int64_t repeatedDrops = 0;  // drops of dropEveryBytes so far
  bool stalled = false;
  bool badChecksumSent = false;
  bool garbageSent = false;
  bool shortDataSent = false;
};

// What to do about one request.
struct Answer {
  Bytes bytes;              // written as they are: frames, part of one, or nothing
  bool closeAfter = false;  // close the connection once they are written
  bool muteAfter = false;   // answer nothing more on this connection
  double stallAfter = 0;    // then TCP and UDP stay silent this many seconds
  std::string note;         // the request line for the log
};

// The logger's side of one TCP connection: each request frame in, the bytes
// that answer it out. Remembers which file the connection is transferring.
class LoggerResponder {
 public:
  // All references must outlive the responder.
  LoggerResponder(const SessionStore& store, const Bytes& list, const SimOptions& options,
                  FaultState& faults, SimStats& stats);

  Answer answer(const RequestFrame& frame);

 private:
  Answer hello();
  Answer file(const Request& request);
  Answer data(const Request& request);
  Bytes header(std::uint32_t size, std::size_t length, std::string& note);
  // The frame for a reply, with a pending one-time fault applied if this reply
  // is the kind it hits; `intact` says whether the reply still holds its data.
  Bytes reply(FaultReply kind, std::string_view tag, const Bytes& payload, std::string& note,
              bool& intact);
  void countSessionBytes(Answer& answer, std::size_t dataBytes);

  const SessionStore& store_;
  const Bytes& list_;
  const SimOptions& options_;
  FaultState& faults_;
  SimStats& stats_;

  // The transfer under way: its bytes, whether it is a session file (faults
  // act on those only), its name for log lines, and whether it has had a data
  // request yet.
  ByteView current_;
  bool currentIsSession_ = false;
  std::string label_;
  bool awaitingFirstData_ = false;
};

}  // namespace vellastra::sim
