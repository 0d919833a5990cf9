#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/bridge/bridge_server.h"
#include "core/bridge/sim_bridge_fixture_testing.h"
#include "core/link/loopback_ports_testing.h"

namespace vellastra {
namespace {

using namespace vellastra::testing;
using namespace std::chrono_literals;
using ::testing::EndsWith;
using ::testing::StartsWith;

// Another use of the logger, from another thread, until released.
class HeldLogger {
 public:
  explicit HeldLogger(LoggerGate& gate) {
    held_ = std::async(std::launch::async, [this, &gate] {
      gate.withLogger({}, 1.0, [this](const std::shared_ptr<MyChron>&) {
        holding_.set_value();
        // Bounded, so that a test that fails before the release still ends.
        release_.get_future().wait_for(30s);
        return 0;
      });
    });
    EXPECT_EQ(holding_.get_future().wait_for(10s), std::future_status::ready)
        << "the other use never got the logger";
  }
  ~HeldLogger() { release(); }
  HeldLogger(const HeldLogger&) = delete;
  HeldLogger& operator=(const HeldLogger&) = delete;

  void release() {
    // A test may release early and the destructor then calls this again; a second set_value would
    // throw.
    if (released_) return;
    released_ = true;
    release_.set_value();
    // Waits until the other use has really ended, not just been told to.
    held_.get();
  }

 private:
  // Declared before held_ and so destroyed after it: a future from std::async waits for its thread
  // in its destructor, and that thread uses both promises.
  std::promise<void> holding_, release_;
  std::future<void> held_;
  bool released_ = false;
};

class BridgeEndpointTest : public SimBridgeFixture {
 protected:
  // A logger slow enough that a download of a 1 MiB session takes seconds.
  void startSlowLogger() {
    sim::SimOptions options;
    options.rateLimit = 384 * 1024;
    // a_0001.xrz is the session of 1 MiB, the one that the tests of a running download ask for.
    startSim(sim::generateSessions(2, 11, {1024 * 1024, 64 * 1024}), options);
    startBridge(simLogger());
  }

  // A GET sent now whose reply is read on another thread.
  struct Pending {
    // Shared with the reading thread, so the socket stays open until both have let go of it.
    std::shared_ptr<TCPSocket> socket;
    std::future<RawReply> reply;
  };
  Pending send(std::string_view path) {
    auto socket = std::make_shared<TCPSocket>(connectTo(port_));
    socket->send(asBytes(getRequest(port_, path, site())), 1.0);
    // Read on another thread, so that the test can look at the status or stop the download in the
    // meantime.
    auto reply = std::async(std::launch::async, [socket] { return readAll(*socket, 30); });
    return {socket, std::move(reply)};
  }

  // The transfer's "received" in a status body; -1 without one.
  static std::int64_t receivedIn(const std::string& body) {
    const std::string key = R"("received":)";
    const auto at = body.find(key);
    // stoll stops at the first character that is not a digit: from "received":4096,"total":1048576
    // it reads 4096.
    return at == std::string::npos ? -1 : std::stoll(body.substr(at + key.size()));
  }

  // A page that sends its request and then reads nothing, with a receive
  // buffer as small as the system allows, so that a reply of a few MiB stays
  // in the bridge.
  TCPSocket neverReading(std::string_view path) const {
    // Made by hand, because the receive buffer has to be set before connecting: TCP settles how
    // far its window can scale during the handshake.
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int small = 4096;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const sockaddr_in address = socketAddress("127.0.0.1", port_);
    // Connected while the socket still blocks, so that the result is final here; it is made
    // non-blocking afterwards.
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
    TCPSocket page(std::move(fd));
    page.send(asBytes(getRequest(port_, path, site())), 1.0);
    return page;
  }

  // The names of the session files asked of the logger so far.
  std::vector<std::string> filesFetched() const {
    std::vector<std::string> names;
    for (const std::string& name : sim_->fileRequests()) {
      // The simulator records a request for the list under an empty name, and those do not count
      // as files.
      if (!name.empty()) names.push_back(name);
    }
    return names;
  }

  bool transferStarted() const {
    const BridgeSnapshot snapshot = gate_->snapshot();
    return snapshot.transfer && snapshot.transfer->received > 0;
  }
};

TEST_F(BridgeEndpointTest, StatusOfALoggerThatAnswersTheKeepalive) {
  startSim(sim::generateSessions(1, 3));
  SightingLimits sighting = quickSighting();
  sighting.interfaces = [] { return std::vector<LocalInterface>{{"en0", "127.0.0.2"}}; };
  sighting.probeWait = answeredProbeWait;
  makeBridge(simLogger(), quickTimings(), sighting);
  server_->kind = "app";
  server_->start();
  port_ = server_->port();
  const std::optional<HttpReply> reply = get("/status", site());
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(
      reply->body,
      R"({"api":1,"app":"kartsync","busy":false,"device":{"address":"127.0.0.1","found":true,)"
      R"("keepalive":"answering","onDeviceNetwork":true,"thisMac":"127.0.0.2"},"kind":"app",)"
      R"("version":"1.1.1"})");
}

TEST_F(BridgeEndpointTest, StatusOfASilentLoggerThatAnswersHello) {
  sim::SimOptions options;
  // This model leaves the keepalive unanswered, so the logger is found by its greeting instead.
  options.model = sim::Model::five;
  startSim(sim::generateSessions(1, 3), options);
  startBridge(simLogger());
  EXPECT_EQ(
      get("/status")->body,
      R"({"api":1,"app":"kartsync","busy":false,"device":{"address":"127.0.0.1","found":true,)"
      R"("greeted":true,"keepalive":"silent","onDeviceNetwork":false},"kind":"cli","version":"1.1.1"})");
}

TEST_F(BridgeEndpointTest, TheListComesInTheLoggersOrder) {
  startSim(sim::generateSessions(3, 5));
  startBridge(simLogger());
  LogCapture log;
  const std::optional<HttpReply> reply = get("/sessions", site());
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_TRUE(reply->body.starts_with(R"({"sessions":[{"bestLap")")) << reply->body;
  const std::size_t first = reply->body.find(R"("name":"a_0001.xrz")");
  const std::size_t third = reply->body.find(R"("name":"a_0003.xrz")");
  EXPECT_NE(first, std::string::npos);
  EXPECT_NE(third, std::string::npos);
  EXPECT_LT(first, third);
  EXPECT_TRUE(log.contains("[serve] GET /sessions (" + site() + ") -> 200, 3 sessions"));
  EXPECT_EQ(gate_->snapshot(), BridgeSnapshot{});
}

TEST_F(BridgeEndpointTest, AnUnreachableLoggerGives502AndANote) {
  startSim(sim::generateSessions(1, 3));
  LinkConfig config = simLogger();
  config.attempts = 1;
  // A port held bound but not listening refuses for certain; the stopped
  // simulator's own port could be taken by another test in the meantime.
  LoopbackPort refusing;
  ASSERT_TRUE(refusing.bound());
  config.tcpPort = refusing.port();
  sim_->stop();
  startBridge(config);
  LogCapture log;
  const std::optional<HttpReply> reply = get("/sessions", site());
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 502);
  EXPECT_TRUE(reply->body.starts_with(R"({"advice":"Check this computer)")) << reply->body;
  EXPECT_NE(reply->body.find(R"("error":"unreachable")"), std::string::npos);
  EXPECT_TRUE(log.contains("[serve] WARNING: GET /sessions (" + site() + ") -> 502: "));
  ASSERT_TRUE(gate_->snapshot().last);
  EXPECT_TRUE(gate_->snapshot().last->failed);
  // The link itself failed: a look taken before says nothing any more.
  EXPECT_TRUE(gate_->snapshot().last->linkFailed);
  EXPECT_TRUE(gate_->snapshot().last->text.starts_with("Could not read the MyChron's sessions: "));
}

TEST_F(BridgeEndpointTest, ADownloadSendsTheFileUnderTheLoggersName) {
  startSim(sim::generateSessions(3, 5, {48 * 1024 + 17}));
  startBridge(simLogger());
  LogCapture log;
  const std::optional<HttpReply> reply = get("/sessions/A_0002.XRZ", site());
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->statusLine, "HTTP/1.1 200 OK");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Content-Type", "application/octet-stream"},
      {"Content-Disposition", "attachment; filename=\"a_0002.xrz\""},
      {"X-MyChron-Session", "a_0002.xrz"},
      {"Content-Length", std::to_string(48 * 1024 + 17)},
      {"Cache-Control", "no-store"},
      {"X-Content-Type-Options", "nosniff"},
      {"Connection", "close"},
      {"Vary", "Origin, Access-Control-Request-Private-Network"},
      {"Access-Control-Allow-Origin", site()},
      {"Access-Control-Expose-Headers", "Content-Length, Content-Disposition, X-MyChron-Session"},
  };
  EXPECT_EQ(reply->headers, expected);
  const Bytes& bytes = file(1).bytes;
  EXPECT_TRUE(reply->body == std::string(bytes.begin(), bytes.end()));
  const std::string size = humanBytes(48 * 1024 + 17);
  EXPECT_TRUE(log.contains("[serve] GET /sessions/a_0002.xrz (" + site() + ") -> 200, " + size));
  const BridgeSnapshot after = gate_->snapshot();
  EXPECT_FALSE(after.busy);
  EXPECT_FALSE(after.transfer);
  ASSERT_TRUE(after.last);
  EXPECT_EQ(after.last->text, "Sent a_0002.xrz (" + size + ") to " + siteHost + ".");
  EXPECT_FALSE(after.last->failed);
}

TEST_F(BridgeEndpointTest, ASessionTheLoggerLacksGives404) {
  startSim(sim::generateSessions(1, 5));
  startBridge(simLogger());
  const std::optional<HttpReply> reply = get("/sessions/z_9999.xrz", site());
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 404);
  EXPECT_NE(reply->body.find(
                R"("error":"not-found","message":"The MyChron has no session called z_9999.xrz.")"),
            std::string::npos)
      << reply->body;
  EXPECT_TRUE(reply->body.starts_with(R"({"advice":"List the sessions again)"));
  EXPECT_EQ(gate_->snapshot().last->text,
            "z_9999.xrz did not download: The MyChron has no session called z_9999.xrz.");
  // One session's failure: the logger is still there.
  EXPECT_FALSE(gate_->snapshot().last->linkFailed);
}

// A name the logger lists but whose file request would be cut short: still
// listed, and its download ends in an error of its own without asking for it.
TEST_F(BridgeEndpointTest, ANameTooLongForTheFileRequestIsListedButNotFetched) {
  std::vector<sim::SimFile> files = sim::generateSessions(1, 5, {5000});
  // 25 characters with the ending.
  const std::string name = std::string(21, 'x') + ".xrz";
  files[0].name = name;
  startSim(files);
  startBridge(simLogger());
  ASSERT_NE(get("/sessions", site())->body.find(name), std::string::npos);
  const std::optional<HttpReply> reply = get("/sessions/" + name, site());
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 502);
  EXPECT_NE(reply->body.find(R"("error":"name-too-long")"), std::string::npos) << reply->body;
  EXPECT_NE(reply->body.find("is too long for the MyChron's file request"), std::string::npos);
  // One list for /sessions, and one more to look the name up before the download is refused.
  EXPECT_EQ(sim_->fileRequests(), (std::vector<std::string>{"", ""})) << "only the lists";
}

TEST_F(BridgeEndpointTest, StatusShowsTheRunningDownload) {
  startSlowLogger();
  Pending download = send("/sessions/a_0001.xrz?ticket=page-7");
  ASSERT_TRUE(eventually([&] { return transferStarted(); }));
  const std::optional<HttpReply> status = get("/status");
  ASSERT_TRUE(status);
  EXPECT_NE(status->body.find(
                R"("busy":true,"device":{"address":"127.0.0.1","found":true,"keepalive":"in-use")"),
            std::string::npos)
      << status->body;
  EXPECT_NE(status->body.find(R"("transfer":{"name":"a_0001.xrz","received":)"), std::string::npos);
  EXPECT_NE(status->body.find(R"(,"total":1048576},"version":"1.1.1","work":)"
                              R"({"attempt":1,"attempts":2,"kind":"download","phase":"reading",)"
                              R"("since":)"),
            std::string::npos)
      << status->body;
  EXPECT_TRUE(status->body.ends_with(R"(,"ticket":"page-7"}})")) << status->body;
  // The page sees the count grow from one status to the next.
  const std::int64_t seen = receivedIn(status->body);
  EXPECT_GT(seen, 0);
  EXPECT_TRUE(
      eventually([&] { return !transferStarted() || receivedIn(get("/status")->body) > seen; }));

  const std::optional<HttpReply> reply = parseReply(download.reply.get().bytes);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body.size(), 1024u * 1024u);
  const std::string after = get("/status")->body;
  EXPECT_EQ(after.find("transfer"), std::string::npos) << after;
  EXPECT_EQ(after.find(R"("work":)"), std::string::npos) << after;
}

// A ticket that is not a short safe word is left out; the request is served.
TEST_F(BridgeEndpointTest, ATicketThatCannotBeShownIsIgnored) {
  startSim(sim::generateSessions(1, 5));
  startBridge(simLogger());
  std::vector<std::string> tickets;
  gate_->onChange = [&] {
    const std::optional<LoggerWork> work = gate_->snapshot().work;
    if (work) tickets.push_back(work->ticket.value_or("none"));
  };
  const std::optional<HttpReply> reply = get("/sessions?ticket=" + std::string(33, 'x'), site());
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  ASSERT_FALSE(tickets.empty());
  EXPECT_EQ(tickets.front(), "none");
}

// Uses begin and end all the time: "/status" never says "in-use" beside
// "busy": false, nor shows work while not busy.
TEST_F(BridgeEndpointTest, StatusNeverShowsTheLoggerInUseWhileNotBusy) {
  startBridge();
  std::atomic<bool> done{false};
  std::thread uses([&] {
    for (int i = 0; i < 2000 && !done; ++i) {
      gate_->withLogger({}, 5.0, [](const std::shared_ptr<MyChron>&) { return 0; });
    }
    done = true;
  });
  for (int i = 0; i < 300 && !done; ++i) {
    const std::string body = get("/status")->body;
    const bool busy = body.find(R"("busy":true)") != std::string::npos;
    if (body.find(R"("keepalive":"in-use")") != std::string::npos) {
      EXPECT_TRUE(busy) << body;
    }
    EXPECT_EQ(body.find(R"("work":)") != std::string::npos, busy) << body;
  }
  done = true;
  uses.join();
}

// What an owner hears of one download of 10000 bytes in three chunks: every
// step of the counters, which the snapshot already shows when it is told.
TEST_F(BridgeEndpointTest, EachChunkIsToldToOnProgressWhenSetElseToOnChange) {
  struct Step {
    std::int64_t received, total, shown;
    bool operator==(const Step&) const = default;
  };
  const std::vector<Step> chunks = {
      {4096, 10000, 4096}, {8192, 10000, 8192}, {10000, 10000, 10000}};
  for (const bool withProgress : {true, false}) {
    SCOPED_TRACE(withProgress ? "with onProgress" : "without onProgress");
    startSim(sim::generateSessions(1, 7, {10000}));
    makeBridge(simLogger());
    int changes = 0;
    std::vector<Step> steps;
    gate_->onChange = [&] { ++changes; };
    if (withProgress) {
      gate_->onProgress = [&](std::int64_t received, std::int64_t total) {
        steps.push_back({received, total, gate_->snapshot().transfer->received});
      };
    }
    const auto bytes = gate_->withLogger({}, 1.0, [&](const std::shared_ptr<MyChron>& client) {
      return gate_->download(client->session("a_0001.xrz"), *client);
    });
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, file(0).bytes);
    // Busy, the client's steps (connecting, greeting, reading), the
    // transfer's start and the end of the use; the chunks apart.
    EXPECT_EQ(changes, withProgress ? 6 : 6 + 3);
    EXPECT_EQ(steps, withProgress ? chunks : std::vector<Step>{});
  }
}

TEST_F(BridgeEndpointTest, APageThatHangsUpStopsTheDownload) {
  startSlowLogger();
  LogCapture log;
  TCPSocket page = connectTo(port_);
  page.send(asBytes(getRequest(port_, "/sessions/a_0001.xrz", site())), 1.0);
  ASSERT_TRUE(eventually([&] { return transferStarted(); }));
  page.close();
  ASSERT_TRUE(eventually([&] { return !gate_->snapshot().busy; }, 3000ms));
  const std::int64_t requests = sim_->dataRequests();
  std::this_thread::sleep_for(1000ms);
  EXPECT_EQ(sim_->dataRequests(), requests);
  EXPECT_LT(requests, 1024 * 1024 / 4096);
  EXPECT_TRUE(
      log.contains("[serve] the page stopped waiting for a_0001.xrz; stopping the download"));
  EXPECT_TRUE(log.contains("[serve] WARNING: GET /sessions/a_0001.xrz (" + site() +
                           "): the page went away before it arrived"));
  EXPECT_FALSE(log.contains("the browser went away before the reply was sent"));
  ASSERT_TRUE(gate_->snapshot().last);
  EXPECT_EQ(gate_->snapshot().last->text,
            "a_0001.xrz did not download: the page stopped waiting for it.");
  EXPECT_TRUE(gate_->snapshot().last->failed);
}

TEST_F(BridgeEndpointTest, AStopFromTheMenuGives502Cancelled) {
  startSlowLogger();
  Pending download = send("/sessions/a_0001.xrz");
  ASSERT_TRUE(eventually([&] { return transferStarted(); }));
  gate_->stopCurrent();
  const std::optional<HttpReply> reply = parseReply(download.reply.get().bytes);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 502);
  EXPECT_EQ(reply->body,
            R"({"advice":"Choose the session again when you want it.","error":"cancelled",)"
            R"("message":"Stopped."})");
  EXPECT_EQ(reply->header("Access-Control-Allow-Origin"), site());
  EXPECT_EQ(gate_->snapshot().last->text, "a_0001.xrz did not download: Stopped.");
  EXPECT_FALSE(gate_->snapshot().last->linkFailed);
  EXPECT_FALSE(gate_->snapshot().stopping);
}

// A page too slow for the send limit gets a body cut off; the note and the
// log say so, and how much went, instead of "Sent".
TEST_F(BridgeEndpointTest, AReplyCutByTheSendLimitIsNotedAsCut) {
  constexpr std::int64_t size = 16 * 1024 * 1024;
  startSim(sim::generateSessions(1, 5, {size}));
  BridgeTimings timings = quickTimings();
  timings.sendTimeout = 0.5;
  startBridge(simLogger(), timings);
  LogCapture log;
  TCPSocket page = neverReading("/sessions/a_0001.xrz");
  ASSERT_TRUE(eventually([&] { return gate_->snapshot().last.has_value(); }, 10000ms));
  const BridgeSnapshot::Outcome last = *gate_->snapshot().last;
  EXPECT_TRUE(last.failed);
  EXPECT_THAT(last.text, StartsWith("a_0001.xrz was cut off after "));
  EXPECT_THAT(last.text, EndsWith(" of 16.0 MB: the page did not take it within 0.5 s. Ask for it "
                                  "again on " +
                                  siteHost + "."));
  EXPECT_TRUE(
      log.contains("[serve] WARNING: the page did not take the reply within the send "
                   "limit of 0.5 s: cut off after "));
  EXPECT_TRUE(log.contains("[serve] WARNING: GET /sessions/a_0001.xrz (" + site() +
                           ") -> 200, cut off after "));
  EXPECT_TRUE(log.contains(" of 16.0 MB by the send limit; the page should ask for it again"));
  EXPECT_FALSE(log.contains("Sent"));
  EXPECT_FALSE(log.contains(") -> 200, 16.0 MB"));
}

// Pages that never read keep their replies waiting: those of one session
// share one buffer, and a reply that would take the bytes held beyond the
// bound is answered busy without asking the logger for the file.
TEST_F(BridgeEndpointTest, WaitingRepliesShareTheirSessionAndHaveABound) {
  constexpr std::int64_t size = 8 * 1024 * 1024;
  startSim(sim::generateSessions(2, 5, {size}));
  BridgeTimings timings = quickTimings();
  timings.sendTimeout = 20.0;
  timings.heldReplyBytes = size + size / 2;
  startBridge(simLogger(), timings);
  const ReplyBuffers& buffers = server_->replyBuffers();
  const auto fetched = [&](std::size_t count) {
    return eventually([&] { return filesFetched().size() == count && !gate_->snapshot().busy; },
                      10000ms);
  };

  std::vector<TCPSocket> pages;
  pages.push_back(neverReading("/sessions/a_0001.xrz"));
  ASSERT_TRUE(fetched(1));
  ASSERT_TRUE(eventually([&] { return buffers.heldBytes() == size; }));
  pages.push_back(neverReading("/sessions/a_0001.xrz"));
  ASSERT_TRUE(fetched(2));
  EXPECT_EQ(buffers.heldBytes(), size) << "the second reply shares the first one's bytes";

  LogCapture log;
  const std::optional<HttpReply> refused = get("/sessions/a_0002.xrz", site());
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(refused->header("Retry-After"), "2");
  EXPECT_EQ(
      refused->body,
      R"({"error":"busy","message":"The helper is still busy with the MyChron. Try again in a moment."})");
  EXPECT_EQ(filesFetched().size(), 2u) << "the logger was not asked for a_0002.xrz";
  EXPECT_TRUE(log.contains("[serve] WARNING: GET /sessions/a_0002.xrz (" + site() +
                           ") -> 503: the replies waiting to be sent hold 8.0 MB of the 12.0 MB "
                           "they may"));

  // Once the pages go, their bytes go with them and the next reply has room.
  pages.clear();
  ASSERT_TRUE(eventually([&] { return buffers.heldBytes() == 0; }, 10000ms));
  const std::optional<HttpReply> served = get("/sessions/a_0002.xrz", site());
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200);
  EXPECT_EQ(served->body.size(), std::size_t(size));
}

// The standard bound is far above what two pages at once hold: two long
// sessions, each waiting for a page that does not read, are both fetched and
// held, neither answered busy.
TEST_F(BridgeEndpointTest, TheStandardBoundHoldsTwoLongSessionsAtOnce) {
  constexpr std::int64_t size = 8 * 1024 * 1024;
  startSim(sim::generateSessions(2, 5, {size}));
  BridgeTimings timings = quickTimings();
  timings.sendTimeout = 20.0;
  ASSERT_EQ(timings.heldReplyBytes, ReplyBuffers::standardBound);
  startBridge(simLogger(), timings);
  const ReplyBuffers& buffers = server_->replyBuffers();

  LogCapture log;
  std::vector<TCPSocket> pages;
  pages.push_back(neverReading("/sessions/a_0001.xrz"));
  pages.push_back(neverReading("/sessions/a_0002.xrz"));
  // Both requests are answered or held: each fetched or refused.
  ASSERT_TRUE(eventually(
      [&] {
        return (filesFetched().size() == 2 || log.contains("-> 503")) && !gate_->snapshot().busy;
      },
      10000ms));
  EXPECT_FALSE(log.contains("-> 503")) << "a reply was answered busy";
  EXPECT_TRUE(eventually([&] { return buffers.heldBytes() == 2 * size; }))
      << buffers.heldBytes() << " bytes held";
}

TEST_F(BridgeEndpointTest, RequestsWaitForTheLoggerAndGiveUpBusy) {
  startSim(sim::generateSessions(1, 5));
  BridgeTimings timings = quickTimings();
  timings.pageWait = 0.4;
  startBridge(simLogger(), timings);
  HeldLogger held(*gate_);
  LogCapture log;
  for (const char* path : {"/sessions", "/sessions/a_0001.xrz"}) {
    const auto began = std::chrono::steady_clock::now();
    const std::optional<HttpReply> reply = get(path, site());
    ASSERT_TRUE(reply) << path;
    EXPECT_GE(std::chrono::steady_clock::now() - began, 350ms) << path;
    EXPECT_EQ(reply->status, 503) << path;
    EXPECT_EQ(
        reply->body,
        R"({"error":"busy","message":"The helper is still busy with the MyChron. Try again in a moment."})");
    EXPECT_EQ(reply->header("Access-Control-Allow-Origin"), site());
    EXPECT_EQ(reply->header("Retry-After"), "2");
  }
  EXPECT_FALSE(gate_->snapshot().last);
  EXPECT_TRUE(log.lines().empty());
}

// With a wait far longer than the other use, however slowly the machine lets
// that use end.
TEST_F(BridgeEndpointTest, AWaitingRequestGoesAheadOnceTheOtherUseEnds) {
  startSim(sim::generateSessions(1, 5));
  BridgeTimings timings = quickTimings();
  timings.pageWait = 30.0;
  startBridge(simLogger(), timings);
  HeldLogger held(*gate_);
  Pending waiting = send("/sessions");
  std::this_thread::sleep_for(100ms);  // most likely waiting for the lock by now
  held.release();
  const std::optional<HttpReply> reply = parseReply(waiting.reply.get().bytes);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
}

}  // namespace
}  // namespace vellastra
