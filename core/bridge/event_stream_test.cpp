/*
 * Exercises GET /events over loopback against a running bridge, with a reader that plays the page.
 * The reader sends its request when constructed and gathers bytes in one buffer, from which the
 * head and then the items are cut in the order they came. Short intervals and few slots let
 * progress steps, heartbeats and a full house show within seconds. Streams open and close on the
 * bridge's threads, so the tests poll its count of open streams.
 */
#include "core/bridge/event_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "core/base/eventually_testing.h"
#include "core/bridge/sim_bridge_fixture_testing.h"

namespace vellastra {
namespace {

using namespace vellastra::testing;
using namespace std::chrono_literals;

// One item of an event stream: an event with its name and data, or a comment.
struct StreamItem {
  std::string event;  // empty for a comment
  std::string data;
  Clock::time_point at;
};

// A page's end of GET /events: the head, then the items as they come.
class EventReader {
 public:
  explicit EventReader(std::uint16_t port, std::optional<std::string_view> origin = site())
      : socket_(connectTo(port)) {
    socket_.send(asBytes(getRequest(port, "/events", origin)), 2.0);
  }

  // The reply's head, without a body; nothing when none came in time.
  std::optional<HttpReply> head(double timeout = 10.0) {
    // Call this before next(): the head ends in CRLF CRLF, which holds no two adjacent line feeds,
    // so next() would cut off head and first item as one.
    if (!readUntil("\r\n\r\n", timeout)) return std::nullopt;
    const std::size_t end = text_.find("\r\n\r\n") + 4;
    const std::string head = text_.substr(0, end);
    std::optional<HttpReply> reply = parseReply(Bytes(head.begin(), head.end()));
    text_.erase(0, end);
    return reply;
  }

  std::optional<StreamItem> next(double timeout = 10.0) {
    if (!readUntil("\n\n", timeout)) return std::nullopt;
    const std::size_t end = text_.find("\n\n");
    StreamItem item{{}, {}, Clock::now()};
    std::string_view lines(text_.data(), end);
    while (!lines.empty()) {
      const std::string_view line = lines.substr(0, lines.find('\n'));
      if (line.starts_with("event: ")) item.event = line.substr(7);
      if (line.starts_with("data: ")) item.data = line.substr(6);
      // A comment keeps its colon and leaves the event name empty.
      if (line.starts_with(":")) item.data = line;
      // The last line has no line feed behind it, as the view stops before the blank line; the min
      // keeps the removal within the view.
      lines.remove_prefix(std::min(lines.size(), line.size() + 1));
    }
    text_.erase(0, end + 2);
    return item;
  }

  // The next event, passing over comments.
  std::optional<StreamItem> nextEvent(double timeout = 10.0) {
    for (;;) {
      // Each pass gets the full timeout anew, so comments can stretch the whole wait beyond it.
      std::optional<StreamItem> item = next(timeout);
      if (!item || !item->event.empty()) return item;
    }
  }

  // Everything that is left, once the bridge closed.
  std::string rest(double timeout = 10.0) {
    readAll(timeout);
    return text_;
  }

  void close() { socket_.close(); }

 private:
  // False on a timeout and on a closed connection alike, with what came so far left in the buffer.
  // The deadline is fixed at the start, so a trickle of bytes does not extend it.
  bool readUntil(std::string_view end, double timeout) {
    const auto deadline = Clock::now() + clockDuration(timeout);
    // The buffer is searched before the socket is read, since one receive may have brought several
    // items.
    while (text_.find(end) == std::string::npos) {
      const double left = secondsUntil(deadline);
      if (left <= 0) return false;
      try {
        const Bytes piece = socket_.receive(65536, left);
        text_.append(piece.begin(), piece.end());
      } catch (const SocketError&) {
        return false;
      }
    }
    return true;
  }

  void readAll(double timeout) {
    const RawReply all = testing::readAll(socket_, timeout);
    text_.append(all.bytes.begin(), all.bytes.end());
  }

  TCPSocket socket_;
  std::string text_;
};

class EventStreamTest : public SimBridgeFixture {
 protected:
  // The default heartbeat of 60 s outlasts the waits in these tests, so a comment turns up just
  // where a test asks for a shorter one.
  static BridgeTimings timings(double interval = 0.1, double heartbeat = 60.0, int streams = 8) {
    BridgeTimings quick = quickTimings();
    quick.eventInterval = interval;
    quick.eventHeartbeat = heartbeat;
    quick.maxEventStreams = streams;
    return quick;
  }

  bool streamsOpen(std::int64_t count) {
    return eventually([&] { return server_->openEventStreams() == count; }, 5000ms);
  }
};

TEST_F(EventStreamTest, AStreamBeginsWithTheStatusAsStatusGivesIt) {
  startBridge(unnamedLoopbackLogger(), timings());
  EventReader page(port_);
  const std::optional<HttpReply> head = page.head();
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->header("Content-Type"), "text/event-stream");
  EXPECT_EQ(head->header("Cache-Control"), "no-store");
  EXPECT_EQ(head->header("Access-Control-Allow-Origin"), site());
  EXPECT_FALSE(head->has("Content-Length")) << "it ends when the connection closes";
  const std::optional<StreamItem> first = page.nextEvent();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->event, "status");
  // Holds because nothing changes the logger's state between the event and this request.
  EXPECT_EQ(first->data, get("/status")->body);
}

// The state's changes come as events at once; the steps of a download at
// most once per interval, however many chunks arrive meanwhile.
TEST_F(EventStreamTest, ChangesComeAtOnceAndProgressAtMostOncePerInterval) {
  sim::SimOptions options;
  options.rateLimit = 512 * 1024;
  startSim(sim::generateSessions(1, 11, {1024 * 1024}), options);
  constexpr double interval = 0.25;
  startBridge(simLogger(), timings(interval));
  EventReader page(port_);
  ASSERT_TRUE(page.head());
  // Takes the idle status off the stream before the download starts; its "busy":false would
  // otherwise end the loop below at once.
  ASSERT_TRUE(page.nextEvent());
  const auto began = Clock::now();
  // Runs on a thread of its own, because get() returns with the complete reply and the events have
  // to be read meanwhile.
  std::future<std::optional<HttpReply>> download =
      std::async(std::launch::async, [&] { return get("/sessions/a_0001.xrz?ticket=t1", site()); });

  std::vector<std::string> events;
  for (;;) {
    const std::optional<StreamItem> item = page.nextEvent(20.0);
    ASSERT_TRUE(item) << "no event within 20 s";
    events.push_back(item->data);
    if (item->data.find(R"("busy":false)") != std::string::npos) break;
  }
  const double seconds = secondsSince(began);
  const std::optional<HttpReply> reply = download.get();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);

  int steps = 0;
  bool sawReading = false;
  for (const std::string& event : events) {
    if (event.find(R"("received":)") != std::string::npos) ++steps;
    if (event.find(R"("phase":"reading")") != std::string::npos &&
        event.find(R"("ticket":"t1")") != std::string::npos) {
      sawReading = true;
    }
  }
  EXPECT_TRUE(sawReading) << events.front();
  EXPECT_GE(steps, 2);
  // Progress alone waits for the interval, while other changes, such as a new phase, are sent at
  // once; the 3 leaves room for those. A download of 2 s at 0.25 s allows 2 / 0.25 + 3 = 11 steps.
  EXPECT_LE(steps, seconds / interval + 3) << "over " << seconds << " s";
  EXPECT_EQ(events.back().find(R"("work":)"), std::string::npos) << events.back();
  EXPECT_EQ(events.back().find(R"("transfer":)"), std::string::npos) << events.back();
}

TEST_F(EventStreamTest, AQuietStreamGetsACommentNowAndThen) {
  startBridge(unnamedLoopbackLogger(), timings(0.1, 0.2));
  EventReader page(port_);
  ASSERT_TRUE(page.head());
  ASSERT_TRUE(page.nextEvent());
  // Uses next(), as nextEvent() would pass over the very comment awaited here.
  const std::optional<StreamItem> quiet = page.next();
  ASSERT_TRUE(quiet);
  EXPECT_EQ(quiet->event, "");
  EXPECT_EQ(quiet->data, ": keep-alive");
}

// Streams take slots of their own among the open connections: one more than
// they have is told busy, and a slot comes free once its page goes away.
TEST_F(EventStreamTest, StreamsHaveSlotsOfTheirOwnAndGiveThemBack) {
  startBridge(unnamedLoopbackLogger(), timings(0.1, 60.0, 2));
  std::vector<std::unique_ptr<EventReader>> pages;
  for (int i = 0; i < 2; ++i) {
    pages.push_back(std::make_unique<EventReader>(port_));
    // The bridge takes the slot before it writes the head, so a head read here proves the slot is
    // held.
    ASSERT_TRUE(pages.back()->head());
  }
  EventReader third(port_);
  // A refusal is an ordinary reply after which the connection closes, so it is read to the end and
  // parsed whole.
  const std::string rest = third.rest();
  const std::optional<HttpReply> refused = parseReply(Bytes(rest.begin(), rest.end()));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(refused->header("Retry-After"), "2");
  EXPECT_EQ(refused->header("Access-Control-Allow-Origin"), site());
  EXPECT_EQ(refused->body,
            R"({"error":"busy","message":"The helper already sends its events to 2 pages. )"
            R"(Try again in a moment."})");
  EXPECT_EQ(get("/status")->status, 200) << "other requests still have room";

  pages.front()->close();
  // With a heartbeat of 60 s no write is due that could fail within the 5 s allowed, so it is the
  // hang-up watch that must end the wait and free the slot.
  ASSERT_TRUE(streamsOpen(1)) << "the page's hang-up ends its stream";
  EventReader fourth(port_);
  const std::optional<HttpReply> head = fourth.head();
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  pages.clear();
  fourth.close();
  EXPECT_TRUE(streamsOpen(0));
}

// A page that opens a stream and never reads it: the download beside it
// runs as it would without, and its steps do not pile up anywhere.
TEST_F(EventStreamTest, AStreamThatIsNotReadHoldsUpNoDownload) {
  startSim(sim::generateSessions(1, 11, {4 * 1024 * 1024}));
  // With an interval of 0 the stream never rests between progress steps, which makes it write as
  // often as it can.
  startBridge(simLogger(), timings(0.0));
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // Set before connecting, so that the connection starts out with a small receive window and
  // unread events fill it soon.
  const int small = 4096;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  const sockaddr_in address = socketAddress("127.0.0.1", port_);
  ASSERT_EQ(::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
  TCPSocket page(std::move(fd));
  page.send(asBytes(getRequest(port_, "/events", site())), 1.0);
  ASSERT_TRUE(streamsOpen(1));
  const std::optional<HttpReply> reply = get("/sessions/a_0001.xrz", site());
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body.size(), std::size_t(4 * 1024 * 1024));
  EXPECT_FALSE(gate_->snapshot().busy);
  page.close();
  // The stream may be waiting or in the middle of a send when the page closes: the watch ends the
  // wait, and a failed send ends the loop too.
  EXPECT_TRUE(streamsOpen(0));
}

}  // namespace
}  // namespace vellastra
