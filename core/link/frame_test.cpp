/*
 * Checks the frame format from three sides: building and parsing frames in memory, the checksum,
 * and reading frames from a local socket pair. The in-memory tests compare makeFrame and
 * parseFrame with bytes written by hand, then damage single bytes to see which fault is reported.
 * The socket tests go through Stream, which holds the reader on one end and writes raw bytes into
 * the other, counting the reads through onBytes. Offsets in the damaged frames follow from the
 * layout: a 12-byte header, the payload, then an 8-byte trailer.
 */
#include "core/link/frame.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace vellastra {
namespace {

// Reports bytes as having arrived just now whenever it is asked, so the connection never looks
// quiet during a read.
struct FakeConnection : ConnectionActivity {
  Clock::time_point lastBytes() const override { return Clock::now(); }
};

// A reader on one end of a local stream; the test writes the logger's side.
struct Stream {
  // Only the reader's end is made non-blocking. The peer end stays blocking, so a send larger than
  // the socket buffer waits until the reader has drained some of it.
  Stream() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL, 0) | O_NONBLOCK);
    peer = fds[1];
    reader = std::make_unique<FrameReader>(std::make_shared<TCPSocket>(fds[0]));
    // The hook captures this, so a Stream has to stay at one address. A test that installs its own
    // hook must count reads itself.
    reader->onBytes = [this] { ++reads; };
  }
  ~Stream() { closePeer(); }

  // One send may accept only part of the bytes, so the loop goes on from where it stopped.
  // MSG_NOSIGNAL turns a write to a closed end into an error return where SIGPIPE would end the
  // test program. The assertion leaves this function only, not the calling test.
  void send(ByteView bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(peer, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      ASSERT_GT(n, 0);
      done += static_cast<std::size_t>(n);
    }
  }
  // Setting peer to -1 makes a second call harmless: a test may close the end early and the
  // destructor then does nothing.
  void closePeer() {
    if (peer >= 0) ::close(peer);
    peer = -1;
  }
  Frame read(double timeout = 5) {
    return reader->readFrame({nullptr, nullptr, &connection, 4}, timeout);
  }
  // Gives the error text for comparison. A read that succeeds yields "no FrameError", which
  // matches no expected description; an exception of another type passes through and fails the
  // test.
  std::string frameErrorOf() {
    try {
      read();
    } catch (const FrameError& error) {
      return error.description();
    }
    return "no FrameError";
  }

  int peer = -1;
  FakeConnection connection;
  std::unique_ptr<FrameReader> reader;
  int reads = 0;
};

Bytes bytesOf(std::initializer_list<std::uint8_t> list) { return Bytes(list); }

// Bytes step by 7 modulo 256, so neighbours differ and a shifted or lost byte shows up. For
// example, seed 250 gives 250, 1, 8. The pattern repeats after 256 bytes.
Bytes patterned(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
  return bytes;
}

Bytes joined(const Bytes& a, const Bytes& b) {
  Bytes all = a;
  all.insert(all.end(), b.begin(), b.end());
  return all;
}

// The format written out byte by byte guards both sides: the agent's frames
// and the simulator's reading of them share makeFrame and parseFrame, so a
// misreading shared by both would pass every test that pits one against the
// other.
TEST(FrameFormat, WireLayoutBothWays) {
  // The length 04 00 00 00 is little-endian and is followed by the header byte and '>'. The
  // checksum is little-endian too: 0x00 + 0x10 + 0x00 + 0x00 = 0x0010, sent as 10 00.
  const Bytes data =
      bytesOf({0x3C, 0x68, 0x53, 0x54, 0x43, 0x50, 0x04, 0x00, 0x00, 0x00, 0x00, 0x3E,
               0x00, 0x10, 0x00, 0x00, 0x3C, 0x53, 0x54, 0x43, 0x50, 0x10, 0x00, 0x3E});
  // With no payload the trailer follows the header directly and the checksum is 0. The 7 before
  // the first '>' is the header byte passed to makeFrame.
  const Bytes empty = bytesOf({0x3C, 0x68, 'S', 'T', 'N', 'C', 0, 0,   0, 0, 7, 0x3E,  //
                               0x3C, 'S',  'T', 'N', 'C', 0,   0, 0x3E});
  EXPECT_EQ(makeFrame("STCP", bytesOf({0x00, 0x10, 0x00, 0x00})), data);
  EXPECT_EQ(makeFrame("STNC", {}, 7), empty);

  const FrameParse read = parseFrame(data);
  ASSERT_EQ(read.status, FrameParse::Status::good);
  EXPECT_EQ(Bytes(read.tag().begin(), read.tag().end()), bytesOf({'S', 'T', 'C', 'P'}));
  EXPECT_EQ(read.headerByte(), 0);
  EXPECT_EQ(Bytes(read.payload.begin(), read.payload.end()), bytesOf({0x00, 0x10, 0x00, 0x00}));
  EXPECT_EQ(read.size(), data.size());
  const FrameParse readEmpty = parseFrame(empty);
  ASSERT_EQ(readEmpty.status, FrameParse::Status::good);
  EXPECT_EQ(readEmpty.headerByte(), 7);
  EXPECT_TRUE(readEmpty.payload.empty());
}

// Separates input that may still become a frame from input that cannot. A reader waits for more
// bytes on needMore, so a fault has to be reported as soon as the bytes at hand prove it.
TEST(ParseFrame, GoodBadOrNeedsMore) {
  const Bytes good = makeFrame("STCP", bytesOf({0x10, 0x20}));
  // Damages one byte of a copy, leaving good intact for the other cases.
  auto changed = [&](std::size_t at, std::uint8_t value) {
    Bytes bytes = good;
    bytes[at] = value;
    return bytes;
  };
  using Status = FrameParse::Status;
  using Fault = FrameParse::Fault;
  struct Case {
    const char* name;
    Bytes bytes;
    Status status;
    Fault fault;
  };
  // The payload is 2 bytes, so the trailer starts at 14, its tag at 15 and its checksum at 19.
  // Writing 0x40 at 8 sets the third length byte: 2 + 0x400000 = 4194306. Writing 0x31 at 20 makes
  // the sent checksum 0x3130, while the payload sums to 0x30.
  const Case cases[] = {
      {"nothing", {}, Status::needMore, Fault::none},
      {"part of a header", Bytes(good.begin(), good.begin() + 11), Status::needMore, Fault::none},
      {"a header alone", Bytes(good.begin(), good.begin() + 12), Status::needMore, Fault::none},
      {"all but the last byte", Bytes(good.begin(), good.end() - 1), Status::needMore, Fault::none},
      {"a whole frame", good, Status::good, Fault::none},
      {"a frame and more", joined(good, Bytes(5, 'x')), Status::good, Fault::none},
      {"a bad header, seen before the rest", Bytes(12, 'X'), Status::bad, Fault::header},
      {"too long a claim", changed(8, 0x40), Status::bad, Fault::length},
      {"a bad trailer", changed(15, 'Q'), Status::bad, Fault::trailer},
      {"a bad checksum", changed(20, 0x31), Status::bad, Fault::checksum},
  };
  for (const Case& c : cases) {
    const FrameParse parse = parseFrame(c.bytes);
    EXPECT_EQ(parse.status, c.status) << c.name;
    EXPECT_EQ(parse.fault, c.fault) << c.name;
  }
}

// The parse result copies nothing, so the caller's bytes must outlive it and stay where they are.
TEST(ParseFrame, ViewsPointIntoTheCallersBytes) {
  const Bytes bytes = makeFrame("STNC", patterned(300, 6), 3);
  const FrameParse parse = parseFrame(bytes);
  ASSERT_EQ(parse.status, FrameParse::Status::good);
  EXPECT_EQ(parse.payload.data(), bytes.data() + frameHeaderSize);
  EXPECT_EQ(parse.payload.size(), 300u);
  EXPECT_EQ(parse.trailer.data(), bytes.data() + frameHeaderSize + 300);
  EXPECT_EQ(parse.computedChecksum, parse.sentChecksum());
}

// The limit is inclusive: 100 bytes pass at 100 and fail at 99. The second call gets the header
// alone, so the claim is refused without any payload, and the claimed length is still reported for
// the error text.
TEST(ParseFrame, TheCallerSetsTheLargestPayload) {
  const Bytes bytes = makeFrame("STCP", Bytes(100, 1));
  EXPECT_EQ(parseFrame(bytes, 100).status, FrameParse::Status::good);
  const FrameParse tooLong = parseFrame(ByteView(bytes).first(frameHeaderSize), 99);
  EXPECT_EQ(tooLong.fault, FrameParse::Fault::length);
  EXPECT_EQ(tooLong.length, 100u);
}

// 300 * 255 = 76500 passes 65536 once and leaves 10964. 257 * 255 = 65535 is the largest value
// that does not wrap, and 65537 ones leave 1.
TEST(FrameChecksum, SumsModulo65536) {
  EXPECT_EQ(frameChecksum({}), 0);
  EXPECT_EQ(frameChecksum(Bytes(300, 0xFF)), 76500 - 65536);
  EXPECT_EQ(frameChecksum(Bytes(257, 0xFF)), 65535);
  EXPECT_EQ(frameChecksum(Bytes(65536 + 1, 0x01)), 1);
}

// The sum is taken sixteen bytes at a time where the machine can: every
// length around a block's edge, from every start, must give the plain sum.
TEST(FrameChecksum, MatchesThePlainSumAtEveryLengthAndStart) {
  // Eighty bytes add up to at most 80 * 255 = 20400, so nothing wraps here and a mismatch points
  // to bytes skipped or counted twice. Starts 0 to 16 cover each offset within a 16-byte block and
  // one beyond it.
  const Bytes bytes = patterned(80, 7);
  for (std::size_t start = 0; start < 17; ++start) {
    for (std::size_t length = 0; start + length <= bytes.size(); ++length) {
      std::uint32_t plain = 0;
      for (std::size_t i = start; i < start + length; ++i) plain += bytes[i];
      ASSERT_EQ(frameChecksum(ByteView(bytes).subspan(start, length)),
                static_cast<std::uint16_t>(plain))
          << "start " << start << ", length " << length;
    }
  }
}

// The hook sends the next byte only after the previous one was read, so no read can return two.
// The frame is 12 + 40 + 8 = 60 bytes and must take 60 reads.
TEST(FrameReader, ReadsAFrameDeliveredOneBytePerRead) {
  Stream stream;
  const Bytes frame = makeFrame("STCP", patterned(40, 1), 9);
  std::size_t sent = 0;
  stream.reader->onBytes = [&] {
    ++stream.reads;
    if (sent < frame.size()) stream.send(ByteView(frame).subspan(sent++, 1));
  };
  stream.send(ByteView(frame).subspan(sent++, 1));
  const Frame read = stream.read();
  EXPECT_EQ(read.tag, "STCP");
  EXPECT_EQ(read.headerByte, 9);
  EXPECT_EQ(read.payload, patterned(40, 1));
  EXPECT_EQ(stream.reads, static_cast<int>(frame.size()));
}

// The second frame has to come from bytes the reader already holds: the count stays at 1 after
// both frames are returned.
TEST(FrameReader, TwoFramesInOneRead) {
  Stream stream;
  stream.send(joined(makeFrame("STCP", patterned(10, 2)), makeFrame("STNC", {})));
  const Frame first = stream.read();
  const Frame second = stream.read();
  EXPECT_EQ(first.tag, "STCP");
  EXPECT_EQ(first.payload, patterned(10, 2));
  EXPECT_EQ(second.tag, "STNC");
  EXPECT_TRUE(second.payload.empty());
  EXPECT_EQ(stream.reads, 1);
}

// Many frames, in a stream long enough to compact the buffer several times,
// with frames straddling each compaction.
TEST(FrameReader, LongStreamsKeepEveryFrameIntact) {
  Stream stream;
  // Payloads grow from 1000 to 1299 bytes, 350850 bytes in all with the 20 bytes around each. The
  // changing length moves the frame edges to new places in the buffer. Seeds and header bytes wrap
  // after 255, so frame 256 starts again at 0.
  constexpr int frames = 300;
  Bytes all;
  for (int i = 0; i < frames; ++i) {
    const Bytes frame = makeFrame("STCP", patterned(1000 + i, static_cast<std::uint8_t>(i)),
                                  static_cast<std::uint8_t>(i));
    all.insert(all.end(), frame.begin(), frame.end());
  }
  // The writer needs its own thread: its blocking send may fill the socket buffer, and only the
  // reads below make room again.
  std::thread logger([&] { stream.send(all); });
  for (int i = 0; i < frames; ++i) {
    const Frame frame = stream.read();
    ASSERT_EQ(frame.payload, patterned(1000 + i, static_cast<std::uint8_t>(i))) << i;
    ASSERT_EQ(frame.headerByte, static_cast<std::uint8_t>(i));
  }
  logger.join();
}

// The small frame behind the largest one shows that the reader ends the payload at the right byte
// and is still in step afterwards.
TEST(FrameReader, ReadsTheLargestPayload) {
  Stream stream;
  const Bytes payload = patterned(maxFramePayload, 3);
  const Bytes frames = joined(makeFrame("STCP", payload), makeFrame("STCP", patterned(5, 4)));
  std::thread logger([&] { stream.send(frames); });
  EXPECT_EQ(stream.read().payload, payload);
  EXPECT_EQ(stream.read().payload, patterned(5, 4));
  logger.join();
}

TEST(FrameReader, RejectsALargerClaimBeforeReadingThePayload) {
  Stream stream;
  // The length bytes 01 00 40 00 read as 0x00400001 = 4194305. Only the header is sent, so a
  // reader that waited for the payload would time out and not give this error.
  stream.send(bytesOf({'<', 'h', 'S', 'T', 'C', 'P', 0x01, 0x00, 0x40, 0x00, 0x00, '>'}));
  EXPECT_EQ(stream.frameErrorOf(),
            "the byte stream is out of step (STCP frame claims 4194305 bytes)");
  EXPECT_EQ(stream.reads, 1);
}

TEST(FrameReader, BadFrames) {
  Bytes good = makeFrame("STCP", bytesOf({0x10}));
  auto changed = [&](std::size_t at, std::uint8_t value) {
    Bytes bytes = good;
    bytes[at] = value;
    return bytes;
  };
  // With a 1-byte payload the trailer starts at 13, its tag ends at 17, the checksum is at 18 and
  // 19 and '>' at 20. Raising the low checksum byte gives 0011 and setting the high one gives
  // 0110, against the computed 0010. Framing bytes are shown as received, in hex.
  const std::pair<Bytes, std::string> cases[] = {
      {Bytes(12, 'X'),
       "the byte stream is out of step (expected a frame header, got 58 58 58 58 58 58 58 58 58 58 "
       "58 58)"},
      {changed(1, 'H'),
       "the byte stream is out of step (expected a frame header, got 3c 48 53 54 43 50 01 00 00 00 "
       "00 3e)"},
      {changed(11, ')'),
       "the byte stream is out of step (expected a frame header, got 3c 68 53 54 43 50 01 00 00 00 "
       "00 29)"},
      {changed(17, 'Q'),
       "the byte stream is out of step (STCP frame trailer was 3c 53 54 43 51 10 00 3e)"},
      {changed(20, '}'),
       "the byte stream is out of step (STCP frame trailer was 3c 53 54 43 50 10 00 7d)"},
      {changed(13, '['),
       "the byte stream is out of step (STCP frame trailer was 5b 53 54 43 50 10 00 3e)"},
      {changed(18, 0x11), "a STCP frame failed its checksum (sent 0011, computed 0010)"},
      {changed(19, 0x01), "a STCP frame failed its checksum (sent 0110, computed 0010)"},
  };
  // Each case gets a new Stream, so bytes left over from one bad frame cannot reach the next.
  for (const auto& [bytes, description] : cases) {
    Stream stream;
    stream.send(bytes);
    EXPECT_EQ(stream.frameErrorOf(), description);
  }
}

TEST(FrameReader, ChecksumErrorCarriesItsCase) {
  Stream stream;
  Bytes bytes = makeFrame("STNC", bytesOf({1, 2}));
  // Index 19 is the low checksum byte: 12 header bytes, 2 of payload, then '<' and the four tag
  // bytes. The payload sums to 3, so 4 cannot match.
  bytes[19] = 4;
  stream.send(bytes);
  try {
    stream.read();
    ADD_FAILURE() << "read a bad frame";
  } catch (const FrameError& error) {
    EXPECT_EQ(error.kind(), FrameError::Case::badChecksum);
    EXPECT_STREQ(error.what(), "a STNC frame failed its checksum (sent 0004, computed 0003)");
  }
}

TEST(FrameReader, ReceiveFailuresPassThroughAndKeepTheBytes) {
  Stream stream;
  const Bytes frame = makeFrame("STCP", patterned(30, 5));
  // The frame is 50 bytes. These 20 hold the header and 8 payload bytes, so the timeout strikes in
  // the middle of the payload.
  stream.send(ByteView(frame).first(20));
  try {
    stream.read(0.05);
    ADD_FAILURE() << "read half a frame";
  } catch (const SocketError& error) {
    EXPECT_EQ(error.kind(), SocketError::Case::timeout);
  }
  // Only the missing 30 bytes are sent. The read succeeds only if the first 20 survived the
  // timeout.
  stream.send(ByteView(frame).subspan(20));
  EXPECT_EQ(stream.read().payload, patterned(30, 5));

  // Five bytes are less than a header. The end of the stream must surface as a SocketError, not as
  // a damaged frame.
  stream.send(ByteView(frame).first(5));
  stream.closePeer();
  try {
    stream.read();
    ADD_FAILURE() << "read a cut frame";
  } catch (const SocketError& error) {
    EXPECT_EQ(error.kind(), SocketError::Case::closed);
  }
}

TEST(FrameReader, TagIsDecodedLosslessWhereItCan) {
  Stream stream;
  // 0xFF cannot occur in UTF-8, so it comes out as the replacement character EF BF BD while the
  // other letters stay. The literal is split because C would otherwise be read as another hex
  // digit of the escape.
  stream.send(makeFrame(std::string_view("S\xFF"
                                         "CP",
                                         4),
                        {}));
  EXPECT_EQ(stream.read().tag,
            "S\xEF\xBF\xBD"
            "CP");
}

}  // namespace
}  // namespace vellastra
