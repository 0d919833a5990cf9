/*
 * Turns each request frame into the bytes to send back and the orders for the connection that go
 * with them. A file request selects the current transfer, and the data requests after it read
 * slices of that selection. Replies are framed in reply, which may damage one on purpose; intact
 * session data then goes through countSessionBytes, which may cut the connection or silence it.
 * What the faults have done so far lives in the shared FaultState, so a new responder carries on
 * where the last one stopped.
 */
#include "sim/logger_responder.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "core/base/saturating.h"
#include "core/base/text.h"
#include "core/link/frame.h"

namespace vellastra::sim {

LoggerResponder::LoggerResponder(const SessionStore& store, const Bytes& list,
                                 const SimOptions& options, FaultState& faults, SimStats& stats)
    : store_(store), list_(list), options_(options), faults_(faults), stats_(stats) {}

Answer LoggerResponder::answer(const RequestFrame& frame) {
  const Request request = readRequest(frame.tag, frame.payload);
  switch (request.kind) {
    case Request::Kind::hello: return hello();
    case Request::Kind::file: return file(request);
    case Request::Kind::data: return data(request);
    case Request::Kind::unknown: break;
  }
  // Only an unknown request gets here, as the other cases have returned. No bytes are set, so the
  // connection closes without a reply.
  stats_.otherRequest();
  Answer answer;
  answer.closeAfter = true;
  answer.note = "unknown request " + frame.tag + " " + std::to_string(frame.payload.size()) +
                " B: " + hex(frame.payload, 16) + "; closing the connection";
  return answer;
}

Answer LoggerResponder::hello() {
  stats_.hello();
  Answer answer;
  if (options_.neverAnswerHello) {
    answer.muteAfter = true;
    answer.note = "HELLO not answered (fault: never answer HELLO)";
    return answer;
  }
  const Bytes payload = options_.helloReplyPayload.value_or(helloReply(options_.model));
  bool intact = true;
  // The note has to be started before the call to reply, which appends any fault to it. The value
  // of intact is not used here, since a greeting carries no session bytes to count.
  answer.note = "HELLO answered: " + hex(payload, 16);
  answer.bytes = reply(FaultReply::hello, "STCP", payload, answer.note, intact);
  return answer;
}

Answer LoggerResponder::file(const Request& request) {
  stats_.fileRequest(request.name.value_or(""));
  Answer answer;
  const SimFile* found = nullptr;
  if (request.name) {
    label_ = std::string(storedName(*request.name));
    found = store_.find(label_);
    // A view into the store's bytes, not a copy, so the file must stay unchanged during the
    // transfer. An unknown name selects an empty transfer.
    current_ = found ? ByteView(found->bytes) : ByteView();
    currentIsSession_ = found != nullptr;
    answer.note = "file request " + *request.name + ": " +
                  (found ? std::to_string(current_.size()) + " bytes" : "not found, size 0");
  } else {
    label_ = "session list";
    current_ = list_;
    currentIsSession_ = false;
    answer.note = "list request: " + std::to_string(current_.size()) + " bytes";
  }
  // Each file request arms the no-resume fault again, for the first data request that follows it.
  awaitingFirstData_ = true;

  // Only a session file can get a false size or an odd header length; the list and a missing file
  // keep the true values.
  const bool session = currentIsSession_;
  const auto size = static_cast<std::uint32_t>(current_.size());
  const std::uint32_t announced = session ? options_.announcedSize.value_or(size) : size;
  const std::size_t length =
      session ? options_.headerLength.value_or(headerPayloadLength) : headerPayloadLength;
  // A header announcing 0 bytes is always followed by a second one.
  const std::uint32_t first = options_.zeroFirstHeader ? 0 : announced;
  answer.bytes = header(first, length, answer.note);
  // For a file of 1000 bytes with zeroFirstHeader set, the peer gets a header saying 0 and then
  // one saying 1000, in one run of bytes. A missing file gets two headers saying 0.
  if (first == 0) {
    const Bytes second = header(announced, length, answer.note);
    answer.bytes.insert(answer.bytes.end(), second.begin(), second.end());
  }
  if (announced != size) answer.note += " (announcing " + std::to_string(announced) + ")";
  return answer;
}

Bytes LoggerResponder::header(std::uint32_t size, std::size_t length, std::string& note) {
  bool intact = true;
  return reply(FaultReply::header, "STNC", headerReply(size, length), note, intact);
}

Answer LoggerResponder::data(const Request& request) {
  // Counted with the offset as asked, before the no-resume fault can move it.
  stats_.dataRequest(request.offset);
  Answer answer;
  std::uint32_t offset = request.offset;
  answer.note = "data " + label_ + " @" + std::to_string(offset);
  if (options_.noResume && awaitingFirstData_ && offset > 0) {
    offset = 0;
    answer.note += " answered from 0 (fault: no resume)";
  }
  awaitingFirstData_ = false;
  // An offset past the end is held to the size, which gives an empty piece instead of an invalid
  // view; the reply still names the offset itself. With 1000 bytes, a chunk size of 400 and an
  // offset of 800, the piece is 200 bytes.
  const std::size_t from = std::min<std::size_t>(offset, current_.size());
  ByteView piece = current_.subspan(from, std::min(options_.chunkSize, current_.size() - from));
  if (currentIsSession_ && options_.shortDataOnce && !faults_.shortDataSent) {
    faults_.shortDataSent = true;
    // The frame stays well formed but carries no data, so the session byte count does not move.
    piece = {};
    answer.note += " (fault: offset only)";
  }
  answer.note += ": " + std::to_string(piece.size()) + " B";
  bool intact = true;
  answer.bytes = reply(FaultReply::data, "STCP", dataReply(offset, piece), answer.note, intact);
  // Data replaced by garbage never left and is not counted. A reply with a bad checksum still
  // counts, because intact stays true for it.
  if (currentIsSession_ && intact) countSessionBytes(answer, piece.size());
  return answer;
}

Bytes LoggerResponder::reply(FaultReply kind, std::string_view tag, const Bytes& payload,
                             std::string& note, bool& intact) {
  Bytes frame = makeFrame(tag, payload);
  // A greeting belongs to no transfer, so it can be hit at any time; header and data replies are
  // hit only while a session file is current.
  const bool hit = kind == options_.faultReply && (kind == FaultReply::hello || currentIsSession_);
  if (!hit) return frame;
  // Garbage goes first when both faults are pending, and the bad checksum then waits for the next
  // reply of this kind.
  if (options_.garbageOnce && !faults_.garbageSent) {
    faults_.garbageSent = true;
    intact = false;
    note += " (fault: sent bytes that are not a frame)";
    return notAFrame();
  }
  if (options_.badChecksumOnce && !faults_.badChecksumSent) {
    faults_.badChecksumSent = true;
    // Adding one is wrong for every payload, since 65535 wraps to 0. The checksum is stored low
    // byte first, in the third and second bytes from the end.
    const std::uint16_t wrong = static_cast<std::uint16_t>(frameChecksum(payload) + 1);
    frame[frame.size() - 3] = static_cast<std::uint8_t>(wrong);
    frame[frame.size() - 2] = static_cast<std::uint8_t>(wrong >> 8);
    note += " (fault: bad checksum)";
  }
  return frame;
}

// The drop cuts the reply right after session byte N, trailer and all, so the
// peer holds only the whole replies before it; the stall lets the reply that
// reaches byte N through and then falls silent.
void LoggerResponder::countSessionBytes(Answer& answer, std::size_t dataBytes) {
  const std::int64_t before = faults_.sessionBytesSent;
  std::int64_t after = before + static_cast<std::int64_t>(dataBytes);
  std::optional<std::int64_t> dropAt;
  if (options_.dropAfterBytes && !faults_.dropped) dropAt = *options_.dropAfterBytes;
  // Repeated drop number n falls at n times dropEveryBytes, counted over the whole run. The
  // comparison is strict, so a pending single drop wins when both fall on the same byte.
  // Saturating keeps a huge setting from overflowing into an early drop.
  const bool repeating = options_.dropEveryBytes &&
                         (!dropAt || saturatingMultiply(faults_.repeatedDrops + 1,
                                                        *options_.dropEveryBytes) < *dropAt);
  if (repeating) dropAt = saturatingMultiply(faults_.repeatedDrops + 1, *options_.dropEveryBytes);
  if (dropAt && after >= *dropAt) {
    if (repeating) {
      faults_.repeatedDrops += 1;
    } else {
      faults_.dropped = true;
    }
    // With 900 bytes counted, a drop at 1000 and a piece of 400, kept is 100. The frame is cut
    // after its header, the 4-byte offset and 100 data bytes, and the count ends at 1000 instead
    // of 1300.
    const std::int64_t kept = std::max<std::int64_t>(*dropAt - before, 0);
    answer.bytes.resize(frameHeaderSize + 4 + static_cast<std::size_t>(kept));
    answer.closeAfter = true;
    answer.note +=
        " (fault: connection dropped after session byte " + std::to_string(before + kept) + ")";
    after = before + kept;
  }
  faults_.sessionBytesSent = after;
  // A reply that closes the connection does not stall as well; the stall stays pending for a later
  // one.
  if (options_.stallAfterBytes && !faults_.stalled && !answer.closeAfter &&
      after >= *options_.stallAfterBytes) {
    faults_.stalled = true;
    answer.stallAfter = options_.stallSeconds;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", options_.stallSeconds);
    answer.note += std::string(" (fault: silent for ") + seconds + " s)";
  }
}

}  // namespace vellastra::sim
