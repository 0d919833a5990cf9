/*
 * Sends a small UDP datagram to the logger at a fixed pace and notes the answers. run() is the
 * body of the sending thread: it opens the socket, then alternates between one send and a full
 * interval of collecting replies until stop() clears running_. The counters and times it updates
 * are shared with callers through lock_. probeKeepalive does a similar exchange on the caller's
 * thread, without a Keepalive object, and ends at the first answer.
 */
#include "core/link/keepalive.h"

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/link/socket_error.h"

namespace vellastra {
namespace {

constexpr std::string_view tag = "keepalive";
// A longer reply is cut to this size, since a datagram read discards what does not fit.
constexpr std::size_t replyBufferSize = 2048;
// Waits are cut into slices so that stop() is seen soon.
constexpr double waitSlice = 0.2;

// One non-blocking read; nothing when no datagram is there (or on a read error).
std::optional<Bytes> readDatagram(int fd) {
  std::uint8_t buffer[replyBufferSize];
  const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
  if (n < 0) return std::nullopt;
  // An empty datagram gives empty Bytes, not nullopt, so it still counts as a reply.
  return Bytes(buffer, buffer + n);
}

// May return early or without data, so callers loop and read again. The added millisecond keeps
// the timeout above zero when the rest of the wait rounds down to 0, which would make the callers
// spin.
void waitReadable(int fd, double seconds) {
  pollfd entry{fd, POLLIN, 0};
  ::poll(&entry, 1, pollMilliseconds(std::min(waitSlice, seconds)) + 1);
}

// The datagram; the error number when it did not go out whole, else 0.
int sendKeepalive(int fd) {
  const ssize_t sent = ::send(fd, keepaliveDatagram.data(), keepaliveDatagram.size(), MSG_NOSIGNAL);
  if (sent == static_cast<ssize_t>(keepaliveDatagram.size())) return 0;
  return errno;
}

}  // namespace

Keepalive::Keepalive(std::string host, std::uint16_t port, double interval)
    : host_(std::move(host)), port_(port), interval_(interval) {}

Keepalive::~Keepalive() {
  // The running thread holds the object, so by now its loop is over: either
  // this is that thread dropping the last reference, or it is about to end.
  if (!thread_.joinable()) return;
  // A thread cannot join itself, and destroying a std::thread that is still joinable ends the
  // program, so this case has to detach.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

void Keepalive::start() {
  std::lock_guard guard(lock_);
  if (running_) return;
  running_ = true;
  // The thread takes its own reference only once it runs; if the object is gone by then, it ends
  // at once. From there on it keeps the object alive, so an owner must call stop(): dropping the
  // reference alone does not end the loop.
  std::weak_ptr<Keepalive> weak = weak_from_this();
  thread_ = std::thread([weak] {
    pthread_setname_np(pthread_self(), "keepalive");
    if (auto self = weak.lock()) self->run();
  });
}

void Keepalive::stop() {
  std::lock_guard guard(lock_);
  running_ = false;
}

std::optional<Clock::time_point> Keepalive::lastReply() const {
  std::lock_guard guard(lock_);
  return lastReply_;
}

std::int64_t Keepalive::replies() const {
  std::lock_guard guard(lock_);
  return replies_;
}

bool Keepalive::isRunning() const {
  std::lock_guard guard(lock_);
  return running_;
}

// The first datagram goes out at once. collectReplies then uses up the whole interval even when an
// answer comes early, and that sets the pace.
void Keepalive::run() {
  std::optional<UDPSocket> socket;
  try {
    socket.emplace(host_, port_);
  } catch (const SocketError&) {
    // running_ stays true, so this object never starts again.
    Log::warn(tag, "could not open a UDP socket to " + host_ + ":" + std::to_string(port_));
    return;
  }
  Log::debug(tag, "started, aim-ka to " + host_ + ":" + std::to_string(port_) + " every " +
                      formatInterval(interval_) + "s");
  while (isRunning()) {
    sendDatagram(socket->fd());
    collectReplies(socket->fd(), deadlineAfter(interval_));
  }
  Log::debug(tag, "stopped");
  socket->close();
}

void Keepalive::sendDatagram(int fd) {
  const int code = sendKeepalive(fd);
  if (code != 0) noteSendError(code);
}

// Reads before it waits, so several queued replies are all counted without a pause. An interval of
// 1.1 s passes in about six slices, with running_ checked before each.
void Keepalive::collectReplies(int fd, Clock::time_point deadline) {
  while (isRunning()) {
    const double left = secondsUntil(deadline);
    if (left <= 0) return;
    if (auto reply = readDatagram(fd)) {
      noteReply(*reply);
    } else {
      waitReadable(fd, left);
    }
  }
}

void Keepalive::noteReply(ByteView reply) {
  bool first = false;
  {
    // The lock ends with this block so that the log call below runs without it.
    std::lock_guard guard(lock_);
    lastReply_ = Clock::now();
    ++replies_;
    if (!firstReply_) {
      firstReply_ = Bytes(reply.begin(), reply.end());
      first = true;
    }
  }
  if (first) {
    Log::debug(tag, "first reply: " + std::to_string(reply.size()) + " B, " + hex(reply, 8));
  }
}

void Keepalive::noteSendError(int code) {
  int previous;
  {
    std::lock_guard guard(lock_);
    // Logs a send error only when it differs from the last one: codes 101, 101, 111 give two
    // lines. A successful send does not reset the stored code.
    previous = std::exchange(sendError_, code);
  }
  if (previous != code) Log::debug(tag, "send failed: " + systemErrorText(code));
}

std::optional<KeepaliveAnswer> probeKeepalive(const std::string& host, std::uint16_t port,
                                              int attempts, double wait) {
  std::optional<UDPSocket> socket;
  try {
    socket.emplace(host, port);
  } catch (const SocketError&) {
    return std::nullopt;
  }
  const int fd = socket->fd();
  // With no answer this takes about attempts * wait seconds. A failed send is not reported and its
  // wait still runs. If wait is zero or less, nothing is read.
  for (int attempt = 0; attempt < attempts; ++attempt) {
    const auto sentAt = Clock::now();
    sendKeepalive(fd);
    const auto deadline = deadlineAfter(wait);
    for (double left = wait; left > 0; left = secondsUntil(deadline)) {
      if (auto reply = readDatagram(fd)) {
        return KeepaliveAnswer{std::move(*reply), secondsSince(sentAt)};
      }
      waitReadable(fd, left);
    }
  }
  return std::nullopt;
}

}  // namespace vellastra
