/*
 * Runs fetch() over real loopback TCP against a scripted logger on its own thread, and compares
 * the request builders with hand-made bytes. A test prepares `fake`, the held bytes or the
 * callbacks, calls start(), and then fetches. It judges the outcome by the returned bytes, by what
 * is left in `data` and `trace`, by the log, and by the requests the logger recorded. The last
 * test repeats a broken transfer against the simulator. The script reads `fake` on the logger's
 * thread without a lock, so `fake` must be set before start() and left alone while the logger
 * runs.
 */
#include "core/link/fetch.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base/log.h"
#include "core/link/device_error.h"
#include "core/link/frame.h"
#include "core/link/loopback_ports_testing.h"
#include "core/link/stop_flag.h"
#include "sim/simulator.h"

namespace vellastra {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Spelled out apart from writeLittleEndian32, so that a mistake there cannot cancel itself out in
// the expectations.
Bytes littleEndian32(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

// The size sits in bytes 16 to 19. A payload shorter than 20 bytes has no room for it, so `size`
// is then ignored.
Bytes headerPayload(std::uint32_t size, std::size_t length = 64) {
  Bytes payload(length, 0);
  payload[0] = 0xAA;
  if (length >= 20) std::copy_n(littleEndian32(size).begin(), 4, payload.begin() + 16);
  return payload;
}

// The i / 251 term keeps chunks apart. With i * 7 alone the pattern repeats every 256 bytes, and
// bytes 0 and 4096 would both be 0; with it byte 4096 is 16, so a chunk stored at the wrong place
// shows up.
Bytes patternFile(std::size_t size) {
  Bytes file(size);
  for (std::size_t i = 0; i < size; ++i) file[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return file;
}

// Needs a payload of at least four bytes, which both callers check first. The bytes are widened
// before the shift, since a high byte moved up by 24 could overflow an int.
std::uint32_t requestedOffset(const Frame& request) {
  const auto& p = request.payload;
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

// A logger on loopback that answers each request frame as the test says: with
// any bytes (frames or not), or by closing the connection. Serves one
// connection after another and records every request.
class ScriptedLogger {
 public:
  using Script = std::function<std::optional<Bytes>(const Frame& request)>;

  explicit ScriptedLogger(Script script) : script_(std::move(script)) {
    // The port is bound and listening before the thread starts, so a client may connect as soon as
    // the constructor returns and wait in the backlog.
    EXPECT_TRUE(listener_.bound());
    EXPECT_TRUE(listener_.listen(4));
    thread_ = std::thread([this] { acceptLoop(); });
  }
  ~ScriptedLogger() {
    // Both loops test this flag between short waits, 20 ms for a connection and 50 ms for a
    // request, so the join ends soon unless an answer is still being sent. The join must come
    // before the members that the thread uses are destroyed.
    done_ = true;
    thread_.join();
  }

  std::uint16_t port() const { return listener_.port(); }
  // Returns a copy made under the lock, because the logger's thread may be adding a request
  // meanwhile.
  std::vector<Frame> requests() const {
    std::lock_guard guard(lock_);
    return requests_;
  }
  // The data requests' offsets, in order.
  std::vector<std::uint32_t> dataOffsets() const {
    std::vector<std::uint32_t> offsets;
    for (const Frame& request : requests()) {
      // The length matters as well as the tag: an STCP payload of another size is not an offset.
      if (request.tag == "STCP" && request.payload.size() == 4) {
        offsets.push_back(requestedOffset(request));
      }
    }
    return offsets;
  }

 private:
  struct Idle : ConnectionActivity {
    // Activity is reported as current whenever the reader asks, as this side keeps no record of
    // traffic.
    Clock::time_point lastBytes() const override { return Clock::now(); }
  };

  void acceptLoop() {
    while (!done_) {
      pollfd entry{listener_.fd(), POLLIN, 0};
      if (::poll(&entry, 1, 20) <= 0) continue;
      const int fd = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_NONBLOCK);
      // Serves on this same thread, so a further connection waits in the backlog until serve()
      // returns.
      if (fd >= 0) serve(std::make_shared<TCPSocket>(fd));
    }
  }

  void serve(const std::shared_ptr<TCPSocket>& socket) {
    FrameReader reader(socket);
    const Idle idle;
    while (!done_) {
      Frame request;
      try {
        request = reader.readFrame({nullptr, nullptr, &idle, 0}, 0.05);
      } catch (const SocketError& error) {
        // A timeout only means that no request has come yet, so the loop looks at done_ again.
        // Another socket error or a malformed frame ends this connection, and acceptLoop() waits
        // for the next.
        if (error.kind() == SocketError::Case::timeout) continue;
        return;
      } catch (const FrameError&) {
        return;
      }
      {
        // Recorded before it is answered: once a client holds the reply, its request is sure to be
        // in the list. The lock is released before the script runs.
        std::lock_guard guard(lock_);
        requests_.push_back(request);
      }
      const std::optional<Bytes> answer = script_(request);
      // Returning gives up the last references to the socket, which is how a script hangs up on
      // the client.
      if (!answer) return;
      try {
        socket->send(*answer, 2.0);
      } catch (const SocketError&) {
        return;
      }
    }
  }

  Script script_;
  LoopbackPort listener_;
  std::atomic<bool> done_{false};
  mutable std::mutex lock_;
  std::vector<Frame> requests_;
  // Declared last and started in the constructor's body, when the members that acceptLoop() uses
  // already exist.
  std::thread thread_;
};

// What the scripted logger does with the file requests and data requests of
// one file; each test changes what it needs.
struct FakeFile {
  // With the chunk size below, this takes three data replies: 4096, 4096 and 1808 bytes.
  Bytes file = patternFile(10000);
  std::size_t chunk = 4096;
  // Sent together in answer to a file request; the size in the first by default.
  std::optional<std::vector<Bytes>> headers;
  // Replaces the answer to a data request; nothing closes the connection.
  std::function<std::optional<Bytes>(std::uint32_t offset)> data;

  Bytes chunkAt(std::uint32_t offset) const {
    Bytes payload = littleEndian32(offset);
    // Limited by the real file, not by the announced size, so a test that announces less gets
    // surplus bytes. At or past the end the reply carries the offset alone.
    const std::size_t end = std::min(file.size(), offset + chunk);
    if (offset < end) payload.insert(payload.end(), file.begin() + offset, file.begin() + end);
    return makeFrame("STCP", payload);
  }

  // Sorts requests by tag, then by length: STNC asks for a file, a four-byte payload asks for
  // data, and what remains gets the fixed reply that connect() relies on.
  std::optional<Bytes> answer(const Frame& request) const {
    if (request.tag == "STNC") {
      Bytes reply;
      // The headers go out in one send, so the second may reach the client together with the first
      // and must be kept for the next receive.
      for (const Bytes& header : headers.value_or(std::vector<Bytes>{headerPayload(file.size())})) {
        const Bytes frame = makeFrame("STNC", header);
        reply.insert(reply.end(), frame.begin(), frame.end());
      }
      return reply;
    }
    if (request.payload.size() == 4) {
      const std::uint32_t offset = requestedOffset(request);
      return data ? data(offset) : chunkAt(offset);
    }
    const std::uint8_t hello[] = {0, 0, 0, 0, 0x06, 0x09, 0, 0};
    return makeFrame("STCP", hello);
  }
};

class FetchTest : public ::testing::Test {
 protected:
  // The switch is process-wide, and a test that turns it on may stop at a failed assertion.
  void TearDown() override { Log::verbose = false; }

  // Starts the logger and opens a connection to it.
  void start() {
    // The logger comes first because connect() needs its port.
    logger.emplace([this](const Frame& request) { return fake.answer(request); });
    connection = connect();
  }

  std::shared_ptr<DeviceConnection> connect() {
    LinkConfig config;
    config.deviceHost = "127.0.0.1";
    config.tcpPort = logger->port();
    // Short limits, so that a logger that fails to answer ends the test in seconds.
    config.frameTimeout = 2.0;
    config.connectTimeout = 2.0;
    auto opened = std::make_shared<DeviceConnection>(config, nullptr, stop);
    opened->open();
    return opened;
  }

  // `trace` and `data` outlive the call, so a test can look at what a failed attempt left behind.
  // fetch() adds to the trace without clearing it.
  Bytes fetchFile() { return fetch(*connection, name, trace, data, progress, rateLine); }

  DeviceError fetchFailure() {
    try {
      fetchFile();
    } catch (const DeviceError& error) {
      return error;
    }
    ADD_FAILURE() << "fetch succeeded";
    // Reached only after the failure above is recorded; the value merely satisfies the return
    // type.
    return DeviceError::dropped("");
  }

  // Members are destroyed from last to first: the connection goes before the logger, and `fake`
  // goes last, after the logger's destructor has joined the thread that reads it.
  FakeFile fake;
  std::optional<ScriptedLogger> logger;
  std::shared_ptr<StopFlag> stop = std::make_shared<StopFlag>();
  std::shared_ptr<DeviceConnection> connection;
  std::optional<std::string> name = "1:/mem/a_1.xrz";
  TransferTrace trace;
  Bytes data;
  TransferProgressFn progress;
  double rateLine = 15.0;
  LogCapture log;
};

TEST(FileRequestTest, MatchesTheLoggerLayoutByteForByte) {
  struct Case {
    std::optional<std::string> name;
    std::uint8_t at8, at10;
    std::string nameBytes;
  };
  // 51 bytes long, of which fileRequest() carries 31, so the last byte of the 64-byte payload
  // stays 0 and ends the name. fetch() refuses such a name earlier; the cut is seen only by
  // calling the builder directly.
  const std::string longName = "1:/mem/" + std::string(40, 'x') + ".xrz";
  const Case cases[] = {
      {std::nullopt, 36, 2, ""},
      {"1:/mem/a_1.xrz", 2, 4, "1:/mem/a_1.xrz"},
      {longName, 2, 4, longName.substr(0, 31)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.value_or("(list)"));
    Bytes payload(64, 0);
    payload[8] = c.at8;
    payload[10] = c.at10;
    payload[24] = 1;
    std::copy(c.nameBytes.begin(), c.nameBytes.end(), payload.begin() + 32);
    const Bytes request = fileRequest(c.name);
    EXPECT_EQ(request.size(), 84u);
    EXPECT_EQ(request, makeFrame("STNC", payload));
  }
}

TEST(DataRequestTest, MatchesTheLoggerLayoutByteForByte) {
  // 4096 is 0x1000, stored as 00 10 00 00. Those bytes add up to 0x10, which returns as the
  // checksum 10 00 near the end. The framing takes 20 bytes around the 4 of the payload.
  EXPECT_EQ(dataRequest(4096),
            (Bytes{0x3C, 0x68, 0x53, 0x54, 0x43, 0x50, 0x04, 0x00, 0x00, 0x00, 0x00, 0x3E,
                   0x00, 0x10, 0x00, 0x00, 0x3C, 0x53, 0x54, 0x43, 0x50, 0x10, 0x00, 0x3E}));
  EXPECT_EQ(dataRequest(0x01020304).size(), 24u);
}

TEST_F(FetchTest, FetchesAFileChunkByChunk) {
  std::vector<std::pair<std::int64_t, std::int64_t>> calls;
  progress = [&](std::int64_t held, std::int64_t total) { calls.emplace_back(held, total); };
  start();
  const Bytes result = fetchFile();

  EXPECT_EQ(result, fake.file);
  EXPECT_TRUE(data.empty());
  const auto requests = logger->requests();
  // One request from opening the connection, one for the file and three for data, hence index 1
  // for the file request and 3 for the second chunk.
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(makeFrame(requests[1].tag, requests[1].payload), fileRequest(name));
  EXPECT_THAT(logger->dataOffsets(), ElementsAre(0, 4096, 8192));
  // fetch() patches one frame in place for each offset; its payload must equal the one
  // dataRequest() builds afresh.
  EXPECT_EQ(makeFrame(requests[3].tag, requests[3].payload), dataRequest(4096));
  EXPECT_THAT(calls, ElementsAre(std::pair<std::int64_t, std::int64_t>{4096, 10000},
                                 std::pair<std::int64_t, std::int64_t>{8192, 10000},
                                 std::pair<std::int64_t, std::int64_t>{10000, 10000}));
  // 10000 is 0x2710, seen as 10 27 00 00 from byte 16 on. The line shows the first 24 bytes, then
  // dots.
  EXPECT_THAT(trace.headers,
              ElementsAre("STNC 64 B size@16=10000: aa 00 00 00 00 00 00 00 00 00 00 00 00 "
                          "00 00 00 10 27 00 00 00 00 00 00 ..."));
  EXPECT_EQ(trace.chunks, 3);
  EXPECT_EQ(trace.bytes, 10000);
  // The connection stays usable.
  EXPECT_TRUE(connection->isOpen());
  // The first success emptied `data`, so this transfer starts at 0 again instead of resuming.
  EXPECT_EQ(fetchFile(), fake.file);
}

TEST_F(FetchTest, FetchesTheSessionListWithoutAName) {
  name = std::nullopt;
  start();
  EXPECT_EQ(fetchFile(), fake.file);
  EXPECT_EQ(makeFrame(logger->requests()[1].tag, logger->requests()[1].payload),
            fileRequest(std::nullopt));
}

TEST_F(FetchTest, SizeZeroMeansASecondHeaderFollows) {
  fake.file = patternFile(1234);
  fake.headers = {headerPayload(0), headerPayload(1234)};
  start();
  EXPECT_EQ(fetchFile(), fake.file);
  ASSERT_EQ(trace.headers.size(), 2u);
  EXPECT_THAT(trace.headers[0], HasSubstr("size@16=0:"));
  EXPECT_THAT(trace.headers[1], HasSubstr("size@16=1234:"));
}

TEST_F(FetchTest, EmptyFileNeedsNoDataRequest) {
  // Two zero headers are needed: after a single one fetch() would go on waiting for the real size.
  fake.headers = {headerPayload(0), headerPayload(0)};
  start();
  EXPECT_TRUE(fetchFile().empty());
  EXPECT_TRUE(logger->dataOffsets().empty());
  EXPECT_EQ(trace.bytes, 0);
}

TEST_F(FetchTest, DropsBytesPastTheAnnouncedSize) {
  fake.headers = {headerPayload(6000)};
  start();
  Log::verbose = true;
  const Bytes result = fetchFile();
  EXPECT_EQ(result, Bytes(fake.file.begin(), fake.file.begin() + 6000));
  // The second reply brings 4096 bytes, but only 6000 - 4096 = 1904 are kept. That reaches the
  // announced size, so no third request follows.
  EXPECT_THAT(logger->dataOffsets(), ElementsAre(0, 4096));
  // The chunk line counts the bytes the reply carried, dropped ones too.
  EXPECT_TRUE(log.contains("[device] 1:/mem/a_1.xrz: 6000 bytes announced"));
  EXPECT_TRUE(log.contains("[device] 1:/mem/a_1.xrz: chunk at 0, 4096 B, 4096/6000"));
  EXPECT_TRUE(log.contains("[device] 1:/mem/a_1.xrz: chunk at 4096, 4096 B, 6000/6000"));
  const auto lines = log.lines();
  EXPECT_THAT(lines,
              Contains(MatchesRegex(
                  "\\[device\\] 1:/mem/a_1.xrz: this connection moved at [0-9]+\\.[0-9] KB/s")));
}

TEST_F(FetchTest, AcceptsTheCeilingExactly) {
  // 512 MiB announced: accepted, so the first data request goes out (the
  // logger then hangs up, which ends the test early).
  fake.headers = {headerPayload(std::uint32_t{1} << 29)};
  fake.data = [](std::uint32_t) { return std::nullopt; };
  start();
  // The kind tells which check ended the transfer: a refused size would be `unexpected`, with no
  // data request sent.
  EXPECT_EQ(fetchFailure().kind(), DeviceError::Case::dropped);
  EXPECT_THAT(logger->dataOffsets(), ElementsAre(0));
}

TEST_F(FetchTest, ResumesAtTheBytesHeld) {
  data.assign(fake.file.begin(), fake.file.begin() + 5000);
  start();
  EXPECT_EQ(fetchFile(), fake.file);
  // Offsets follow the bytes held and need not be multiples of the chunk size: 5000 + 4096 = 9096,
  // and the last reply brings 904.
  EXPECT_THAT(logger->dataOffsets(), ElementsAre(5000, 9096));
  EXPECT_TRUE(log.contains("[device] 1:/mem/a_1.xrz: resuming at byte 5000 of 10000"));
}

TEST_F(FetchTest, StartsAgainWhenHoldingMoreThanAnnounced) {
  // More bytes than the 10000 announced cannot be the start of this file, so fetch() discards them
  // before its first data request.
  data = patternFile(20000);
  start();
  EXPECT_EQ(fetchFile(), fake.file);
  EXPECT_THAT(logger->dataOffsets(), ElementsAre(0, 4096, 8192));
  EXPECT_FALSE(log.contains("resuming"));
}

TEST_F(FetchTest, StartsAgainFromZeroWhenTheLoggerDoesNotResume) {
  data.assign(fake.file.begin(), fake.file.begin() + 5000);
  // Only the request at 5000 is answered from 0. The held bytes are then replaced by the first
  // chunk, so the next request is for 4096.
  fake.data = [this](std::uint32_t offset) { return fake.chunkAt(offset == 5000 ? 0 : offset); };
  start();
  EXPECT_EQ(fetchFile(), fake.file);
  EXPECT_THAT(logger->dataOffsets(), ElementsAre(5000, 4096, 8192));
  EXPECT_EQ(log.count("[device] WARNING: 1:/mem/a_1.xrz: the MyChron did not resume at byte "
                      "5000; starting again from 0"),
            1u);
}

TEST_F(FetchTest, ALoggerThatAlwaysStartsFromZeroFailsAfterAFewRestarts) {
  fake.data = [this](std::uint32_t) { return fake.chunkAt(0); };
  start();
  const DeviceError error = fetchFailure();
  EXPECT_EQ(error.kind(), DeviceError::Case::unexpected);
  EXPECT_EQ(error.description(),
            "The MyChron keeps starting 1:/mem/a_1.xrz again from byte 0 (4 times in one "
            "transfer), so it cannot arrive whole.");
  EXPECT_EQ(log.count("did not resume at byte 4096"), std::size_t(maxRestartsFromZero));
  // The first request is answered properly. The next four ask for 4096 and get byte 0: three
  // restarts are accepted with a warning and the fourth throws, which makes 1 + 4 = 5 requests.
  EXPECT_EQ(logger->dataOffsets().size(), 2u + maxRestartsFromZero);
}

// A name the file request cannot carry whole is never sent cut short.
TEST_F(FetchTest, ANameTooLongForTheFileRequestIsNotSent) {
  start();
  // The prefix has 7 bytes, so 24 more make exactly 31; the 25 used further down make 32, one too
  // many.
  name = "1:/mem/" + std::string(24, 'n');
  EXPECT_EQ(fetchFile(), fake.file) << "31 bytes still fit";
  const std::size_t requests = logger->requests().size();
  name = "1:/mem/" + std::string(25, 'n');
  const DeviceError error = fetchFailure();
  EXPECT_EQ(error.kind(), DeviceError::Case::nameTooLong);
  EXPECT_EQ(error.description(), "The name " + *name +
                                     " is too long for the MyChron's file request, which holds "
                                     "at most 31 bytes.");
  // An unchanged count shows that the name was refused before anything was sent.
  EXPECT_EQ(logger->requests().size(), requests);
}

TEST_F(FetchTest, StopFlagEndsTheTransferBeforeTheNextRequest) {
  progress = [this](std::int64_t held, std::int64_t) {
    // Set from the progress callback, after the second chunk is stored. The flag is tested at the
    // top of the loop, so that chunk is kept and the request for byte 8192 is not sent.
    if (held == 8192) stop->set();
  };
  start();
  const DeviceError error = fetchFailure();
  EXPECT_EQ(error.kind(), DeviceError::Case::cancelled);
  EXPECT_EQ(error.description(), "Stopped.");
  EXPECT_THAT(logger->dataOffsets(), ElementsAre(0, 4096));
  EXPECT_EQ(data, Bytes(fake.file.begin(), fake.file.begin() + 8192));
  EXPECT_EQ(trace.chunks, 2);
  // The byte total is filled in on success only, although two chunks were counted.
  EXPECT_EQ(trace.bytes, 0);
}

TEST_F(FetchTest, WritesTheRateLineAtItsInterval) {
  // No elapsed time is below 0, so each of the three chunks writes a line. Verbose logging must
  // stay off here, since its closing line also contains KB/s and would be counted.
  rateLine = 0;
  start();
  fetchFile();
  EXPECT_EQ(log.count(" KB/s"), 3u);
  EXPECT_EQ(log.count("[device] 1:/mem/a_1.xrz: 4 KB of 10 KB, "), 1u);
  EXPECT_EQ(log.count("[device] 1:/mem/a_1.xrz: 10 KB of 10 KB, "), 1u);
}

// Replies that do not fit the protocol: each fails with `unexpected`, keeping
// the bytes received before it.
TEST_F(FetchTest, RejectsRepliesThatDoNotFit) {
  const Bytes shortHeader = headerPayload(0, 12);
  struct Case {
    std::string what;
    std::function<void(FakeFile&)> change;
    std::string message;
    std::size_t held;
  };
  const Case cases[] = {
      {"short header", [&](FakeFile& f) { f.headers = {shortHeader}; },
       "Expected a 64-byte header for 1:/mem/a_1.xrz, got STNC 12 B: aa 00 00 00 00 00 00 00 "
       "00 00 00 00.",
       0},
      {"short second header",
       [&](FakeFile& f) {
         f.headers = {headerPayload(0), shortHeader};
       },
       "Expected a second 64-byte header for 1:/mem/a_1.xrz, got STNC 12 B: aa 00 00 00 00 00 "
       "00 00 00 00 00 00.",
       0},
      {"oversize", [](FakeFile& f) { f.headers = {headerPayload((1u << 29) + 1)}; },
       "The MyChron announced 536870913 bytes for 1:/mem/a_1.xrz, which cannot be right.", 0},
      {"short data",
       [](FakeFile& f) {
         // `f` is the fixture's own `fake`, not a copy, so the captured reference holds while the
         // logger runs.
         f.data = [&f](std::uint32_t offset) -> std::optional<Bytes> {
           if (offset == 0) return f.chunkAt(0);
           // An offset without data: four bytes, one fewer than the shortest acceptable data
           // reply.
           return makeFrame("STCP", littleEndian32(offset));
         };
       },
       "Expected data for 1:/mem/a_1.xrz, got STCP 4 B: 00 10 00 00.", 4096},
      {"wrong offset",
       [](FakeFile& f) {
         // A wrong offset other than 0 is not taken for a restart, so it fails at once with two
         // chunks held.
         f.data = [&f](std::uint32_t offset) { return f.chunkAt(offset == 8192 ? 4096 : offset); };
       },
       "The MyChron sent data for byte 4096 when byte 8192 was asked for.", 8192},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake = FakeFile();
    c.change(fake);
    data.clear();
    trace = {};
    start();
    const DeviceError error = fetchFailure();
    EXPECT_EQ(error.kind(), DeviceError::Case::unexpected);
    EXPECT_EQ(error.description(), c.message);
    EXPECT_EQ(data.size(), c.held);
    // The size is refused from the header alone, before memory is reserved or data requested.
    if (c.what == "oversize") {
      EXPECT_TRUE(logger->dataOffsets().empty());
    }
    connection.reset();
    // Joins the logger's thread, without which the next row could not replace `fake` while nobody
    // reads it.
    logger.reset();
  }
}

TEST_F(FetchTest, BadChecksumIsAnUnexpectedReply) {
  fake.data = [](std::uint32_t) {
    // The payload sums to 0x000F; the trailer claims 0x0010.
    Bytes frame = makeFrame("STCP", Bytes{0, 0, 0, 0, 0x0F});
    // A frame ends with the two checksum bytes, low byte first, and one closing byte, so the low
    // byte is third from the end.
    frame[frame.size() - 3] = 0x10;
    return frame;
  };
  start();
  const DeviceError error = fetchFailure();
  EXPECT_EQ(error.kind(), DeviceError::Case::unexpected);
  EXPECT_EQ(error.description(),
            "The MyChron's reply could not be read: a STCP frame failed its checksum (sent 0010, "
            "computed 000f).");
}

// Against the simulator: a transfer cut by a dropped connection goes on over a
// new connection, resuming at the bytes held, or from 0 when the logger does
// not resume.
TEST(SimulatorFetchTest, GoesOnAfterADroppedConnection) {
  struct Case {
    bool noResume;
    // The offsets of both connections in one list. Byte 8192 appears twice in a row because its
    // first reply was cut off; without resuming, the second connection then continues from 4096.
    std::vector<std::int64_t> offsets;
  };
  const Case cases[] = {
      {false, {0, 4096, 8192, 8192, 12288, 16384}},
      {true, {0, 4096, 8192, 8192, 4096, 8192, 12288, 16384}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.noResume);
    LogCapture log;
    sim::SimFile file;
    file.name = "b_2.xrz";
    file.bytes = patternFile(20000);
    sim::SimOptions options;
    options.quiet = true;
    options.dropAfterBytes = 10000;
    options.noResume = c.noResume;
    options.zeroFirstHeader = true;
    sim::Simulator simulator({file}, options);
    simulator.start();
    LinkConfig config;
    config.deviceHost = "127.0.0.1";
    config.tcpPort = simulator.tcpPort();
    config.frameTimeout = 2.0;
    auto stop = std::make_shared<StopFlag>();

    TransferTrace trace;
    Bytes data;
    auto first = std::make_shared<DeviceConnection>(config, nullptr, stop);
    first->open();
    EXPECT_THROW(fetch(*first, "1:/mem/b_2.xrz", trace, data), DeviceError);
    // Two chunks make 8192 bytes. The third would pass the 10000-byte limit, and a reply cut short
    // adds nothing to `data`.
    EXPECT_EQ(data.size(), 8192u);
    first->close();

    // Cleared so that the two headers counted below belong to the second transfer alone. `data` is
    // kept, as the resume depends on it.
    trace = {};
    auto second = std::make_shared<DeviceConnection>(config, nullptr, stop);
    second->open();
    EXPECT_EQ(fetch(*second, "1:/mem/b_2.xrz", trace, data), file.bytes);
    EXPECT_EQ(simulator.requestedOffsets(), c.offsets);
    EXPECT_EQ(trace.headers.size(), 2u);
    EXPECT_TRUE(log.contains("[device] 1:/mem/b_2.xrz: resuming at byte 8192 of 20000"));
    EXPECT_EQ(log.contains("[device] WARNING: 1:/mem/b_2.xrz: the MyChron did not resume at "
                           "byte 8192; starting again from 0"),
              c.noResume);
  }
}

}  // namespace
}  // namespace vellastra
