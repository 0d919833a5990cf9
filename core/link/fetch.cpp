#include "core/link/fetch.h"

#include <algorithm>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/link/device_error.h"
#include "core/link/frame.h"
#include "core/link/message_layout.h"

namespace vellastra {
namespace {

constexpr std::string_view tag = "device";
constexpr std::size_t minDataPayload = dataReplyDataAt + 1;

std::string describeReply(std::string_view frameTag, ByteView payload) {
  return std::string(frameTag) + " " + std::to_string(payload.size()) + " B" + ": " +
         hex(payload, 32);
}

std::string describeReply(const Frame& frame) { return describeReply(frame.tag, frame.payload); }

std::string headerLine(const Frame& frame) {
  std::string line = frame.tag + " " + std::to_string(frame.payload.size()) + " B";
  if (frame.payload.size() >= minHeaderReply) {
    line += " size@16=" + std::to_string(readLittleEndian32(frame.payload, headerReplySizeAt));
  }
  return line + ": " + hex(frame.payload, 24);
}

// Reads one header reply into the trace; its announced size.
std::uint32_t receiveHeader(DeviceConnection& connection, TransferTrace& trace,
                            const Sentence& awaited, const std::string& expected) {
  const Frame header = connection.receive(awaited);
  trace.headers.push_back(headerLine(header));
  if (header.payload.size() < minHeaderReply) {
    throw DeviceError::unexpected("Expected " + expected + ", got " + describeReply(header) + ".");
  }
  return readLittleEndian32(header.payload, headerReplySizeAt);
}

std::int64_t announcedSize(DeviceConnection& connection, TransferTrace& trace,
                           const std::string& label) {
  std::int64_t size = receiveHeader(connection, trace, {marked("the header for {1}"), {label}},
                                    "a 64-byte header for " + label);
  if (size == 0) {
    // The logger sends the size in a second header.
    size = receiveHeader(connection, trace, {marked("the size of {1}"), {label}},
                         "a second 64-byte header for " + label);
  }
  Log::debug(tag, label + ": " + std::to_string(size) + " bytes announced");
  if (size > maxAnnouncedSize) {
    throw DeviceError::unexpected("The MyChron announced " + std::to_string(size) + " bytes for " +
                                  label + ", which cannot be right.");
  }
  return size;
}

// Logs the throughput every `interval` seconds.
class RateLine {
 public:
  RateLine(const std::string& label, double interval, std::int64_t held)
      : label_(label), interval_(interval), lastAt_(Clock::now()), lastHeld_(held) {}

  // `now` is when the chunk that made `held` arrived: the connection has just
  // read the clock for it.
  void update(std::int64_t held, std::int64_t size, Clock::time_point now) {
    const double seconds = secondsSince(lastAt_, now);
    if (seconds < interval_) return;
    const double rate = static_cast<double>(held - lastHeld_) / std::max(seconds, 0.001) / 1024;
    Log::info(tag, label_ + ": " + humanBytes(held) + " of " + humanBytes(size) + ", " +
                       formatFixed(rate, 1) + " KB/s");
    lastAt_ = now;
    lastHeld_ = held;
  }

 private:
  const std::string& label_;
  const double interval_;
  Clock::time_point lastAt_;
  std::int64_t lastHeld_;
};

// Appends one data reply to `data`; throws when it does not fit the request.
// `restarts` counts the replies of this transfer that started again from 0.
void takeChunk(const FrameView& reply, const std::string& label, std::int64_t size, Bytes& data,
               int& restarts) {
  const std::int64_t asked = static_cast<std::int64_t>(data.size());
  if (reply.payload.size() < minDataPayload) {
    throw DeviceError::unexpected("Expected data for " + label + ", got " +
                                  describeReply(decodeUtf8Lossy(reply.tag), reply.payload) + ".");
  }
  const std::int64_t offset = readLittleEndian32(reply.payload, 0);
  if (offset == 0 && asked > 0) {
    // A logger that cannot continue starts again from 0; one that does so
    // again and again would keep the transfer going for ever.
    if (++restarts > maxRestartsFromZero) {
      throw DeviceError::unexpected("The MyChron keeps starting " + label + " again from byte 0 (" +
                                    std::to_string(restarts) +
                                    " times in one transfer), so it cannot arrive whole.");
    }
    Log::warn(tag, label + ": the MyChron did not resume at byte " + std::to_string(asked) +
                       "; starting again from 0");
    data.clear();
  }
  const std::int64_t held = static_cast<std::int64_t>(data.size());
  if (offset != held) {
    throw DeviceError::unexpected("The MyChron sent data for byte " + std::to_string(offset) +
                                  " when byte " + std::to_string(held) + " was asked for.");
  }
  // Bytes past the announced size are dropped.
  const auto chunk = reply.payload.subspan(dataReplyDataAt);
  const auto kept = std::min<std::int64_t>(static_cast<std::int64_t>(chunk.size()), size - held);
  data.insert(data.end(), chunk.begin(), chunk.begin() + kept);
  if (Log::verbose) {
    Log::debug(tag, label + ": chunk at " + std::to_string(offset) + ", " +
                        std::to_string(chunk.size()) + " B, " + std::to_string(data.size()) + "/" +
                        std::to_string(size));
  }
}

// The data request rebuilt in place for each offset, so that a chunk costs no
// allocation here.
class DataRequestFrame {
 public:
  DataRequestFrame() : frame_(dataRequest(0)) {}

  const Bytes& at(std::uint32_t offset) {
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < dataRequestSize; ++i) {
      const auto byte = static_cast<std::uint8_t>(offset >> (8 * i));
      frame_[payloadAt + i] = byte;
      sum = static_cast<std::uint16_t>(sum + byte);
    }
    writeLittleEndian16(frame_, checksumAt, sum);
    return frame_;
  }

 private:
  static constexpr std::size_t payloadAt = frameHeaderSize;
  static constexpr std::size_t checksumAt = payloadAt + dataRequestSize + 5;
  Bytes frame_;
};

void throwIfStopped(const DeviceConnection& connection) {
  const auto& stop = connection.stop();
  if (stop && stop->isSet()) throw DeviceError::cancelled(stoppedSentence());
}

// Takes the download buffer's pages from the kernel a window at a time, ahead
// of the chunks that fill them, rather than one page fault per chunk: over
// the logger's Wi-Fi every chunk's thread is woken from cold, and a fault on
// top of that costs more than the chunk's copy. A window, not the whole
// reservation, so that a size the logger announces and never sends does not
// make the buffer resident. Only a hint: without it the pages fault as before.
class PagesAhead {
 public:
  static constexpr std::size_t window = std::size_t{1} << 20;

  // Before each chunk; cheap unless the next window is due.
  void keepAhead(const Bytes& data) {
    if (data.size() + window / 2 < ready_) return;
    const std::size_t from = std::max(ready_, data.size());
    const std::size_t to = std::min(data.capacity(), from + window);
    if (to <= from) return;
    populate(data.data() + from, to - from);
    ready_ = to;
  }

 private:
  // Whole pages that hold a byte of [start, start + length): all of them lie
  // in the buffer's own mapping, and populating leaves their bytes as they are.
  static void populate(const std::uint8_t* start, std::size_t length) {
#if defined(MADV_POPULATE_WRITE)
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto from = reinterpret_cast<std::uintptr_t>(start) & ~(page - 1);
    const auto to = (reinterpret_cast<std::uintptr_t>(start) + length + page - 1) & ~(page - 1);
    ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
    (void)start;
    (void)length;
#endif
  }

  std::size_t ready_ = 0;  // bytes from the buffer's start whose pages are in
};

}  // namespace

Bytes fileRequest(const std::optional<std::string>& name) {
  Bytes payload(fileRequestSize, 0);
  writeLittleEndian16(payload, fileRequestKindAt,
                      name ? fileRequestKindNamed : fileRequestKindList);
  writeLittleEndian16(payload, fileRequestModeAt, name ? 4 : 2);
  payload[fileRequestFlagAt] = 1;
  if (name) {
    // At least one 0 byte follows the name.
    const std::size_t length = std::min(name->size(), maxFileRequestName);
    std::memcpy(payload.data() + fileRequestNameAt, name->data(), length);
  }
  return makeFrame("STNC", payload);
}

Bytes dataRequest(std::uint32_t offset) {
  Bytes payload(dataRequestSize);
  writeLittleEndian32(payload, 0, offset);
  return makeFrame("STCP", payload);
}

Bytes fetch(DeviceConnection& connection, const std::optional<std::string>& name,
            TransferTrace& trace, Bytes& data, const TransferProgressFn& progress,
            double rateLineInterval) {
  const std::string label = name ? *name : "session list";
  if (name && name->size() > maxFileRequestName) {
    throw DeviceError::nameTooLong(
        {marked("The name {1} is too long for the MyChron's file request, which holds at most {2} "
                "bytes."),
         {*name, std::to_string(maxFileRequestName)}});
  }
  connection.send(fileRequest(name));
  const std::int64_t size = announcedSize(connection, trace, label);

  if (static_cast<std::int64_t>(data.size()) >= size) data.clear();
  if (!data.empty()) {
    Log::info(tag, label + ": resuming at byte " + std::to_string(data.size()) + " of " +
                       std::to_string(size));
  }
  data.reserve(static_cast<std::size_t>(size));
  const auto started = Clock::now();
  RateLine rateLine(label, rateLineInterval, static_cast<std::int64_t>(data.size()));
  DataRequestFrame request;
  int restarts = 0;
  PagesAhead pages;

  while (static_cast<std::int64_t>(data.size()) < size) {
    throwIfStopped(connection);
    pages.keepAhead(data);
    const auto held = static_cast<std::uint32_t>(data.size());
    connection.send(request.at(held));
    // In place: the chunk goes from the reader's buffer straight into `data`.
    const FrameView reply = connection.receiveDataInPlace(held, label);
    takeChunk(reply, label, size, data, restarts);
    trace.chunks += 1;
    const auto nowHeld = static_cast<std::int64_t>(data.size());
    if (progress) progress(nowHeld, size);
    rateLine.update(nowHeld, size, connection.lastBytes());
  }

  trace.bytes = static_cast<std::int64_t>(data.size());
  if (Log::verbose) {
    const double rate =
        static_cast<double>(data.size()) / std::max(secondsSince(started), 0.001) / 1024;
    Log::debug(tag, label + ": this connection moved at " + formatFixed(rate, 1) + " KB/s");
  }
  Bytes result = std::move(data);
  data = Bytes();
  return result;
}

}  // namespace vellastra
