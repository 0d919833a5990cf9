#include "core/bridge/hang_up_watch.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <semaphore>
#include <system_error>
#include <utility>

#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>

#include "core/bridge/hang_up_queue.h"

namespace vellastra {
namespace {

// Reads per event before the queue gets a turn for other watches.
constexpr int readsPerTurn = 64;

enum class Drained { empty, more, closed };

// Reads and discards what the browser sent, 512 bytes at a time, until none is
// left: readiness events are edge-triggered, so an event that left bytes
// unread might be the last one.
Drained drain(int fd) {
  char scrap[512];
  for (int read = 0; read < readsPerTurn; ++read) {
    const ssize_t n = ::recv(fd, scrap, sizeof scrap, MSG_DONTWAIT);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Drained::empty;
    return Drained::closed;  // the browser closed the connection, or it failed
  }
  return Drained::more;
}

}  // namespace

// What the event handler shares with the watch; the handler holds it weakly.
struct HangUpWatch::Watched {
  std::mutex lock;  // held for single reads and updates, never while the action runs
  bool gone = false;
  bool stopped = false;
  std::function<void()> action;

  // Marks the browser gone and hands out the action to run.
  std::function<void()> markGone() {
    std::lock_guard guard(lock);
    gone = true;
    return std::exchange(action, nullptr);
  }
};

// The readiness watch on a duplicate of the connection's descriptor. Pending
// handlers hold it, so it outlives the watch when it must. All but `released`
// is touched on the hang-up queue only.
struct HangUpWatch::Source : std::enable_shared_from_this<Source> {
  Source(int fd, std::weak_ptr<Watched> owner)
      : descriptor(hangUpQueue(), fd), watched(std::move(owner)) {}

  void arm() {
    waiting = true;
    descriptor.async_wait(asio::posix::stream_descriptor::wait_read,
                          [self = shared_from_this()](const std::error_code& error) {
                            self->waiting = false;
                            self->onEvent(error);
                          });
  }

  void onEvent(const std::error_code& error) {
    if (cancelled || error == asio::error::operation_aborted) return finish();
    const std::shared_ptr<Watched> watch = watched.lock();
    if (!watch) return finish();  // the watch is gone: nobody listens
    const Drained drained = error ? Drained::closed : drain(descriptor.native_handle());
    if (drained == Drained::empty) return arm();
    if (drained == Drained::more) {
      asio::post(hangUpQueue(), [self = shared_from_this()] { self->onEvent({}); });
      return;
    }
    // The action runs before the release, so that a stop() waiting for it
    // returns only once the client has been told.
    const std::function<void()> action = watch->markGone();
    if (action) action();
    finish();
  }

  // Posted by stop() and the destructor.
  void cancel() {
    cancelled = true;
    std::error_code ignored;
    if (waiting) {
      descriptor.cancel(ignored);  // the aborted wait finishes
    } else {
      finish();  // an event or its continuation is queued, or it has finished
    }
  }

  void finish() {
    if (finished) return;
    finished = true;
    std::error_code ignored;
    descriptor.close(ignored);
    released.release();
  }

  asio::posix::stream_descriptor descriptor;
  const std::weak_ptr<Watched> watched;
  bool waiting = false;
  bool cancelled = false;
  bool finished = false;
  std::binary_semaphore released{0};  // once finished: no event handler runs any more
};

HangUpWatch::HangUpWatch(const TCPSocket& connection) : watched_(std::make_shared<Watched>()) {
  const int fd = connection.fd() < 0 ? -1 : ::fcntl(connection.fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return;  // not watched: a hang-up is then noticed when the reply fails
  source_ = std::make_shared<Source>(fd, watched_);
  asio::post(hangUpQueue(), [source = source_] { source->arm(); });
}

HangUpWatch::~HangUpWatch() {
  std::lock_guard guard(watched_->lock);
  if (!watched_->stopped) cancelSource();
}

void HangUpWatch::setAction(std::function<void()> action) {
  std::unique_lock guard(watched_->lock);
  if (watched_->stopped) {
    watched_->action = nullptr;
  } else if (watched_->gone) {
    watched_->action = nullptr;
    guard.unlock();
    if (action) action();
  } else {
    watched_->action = std::move(action);
  }
}

bool HangUpWatch::stop() {
  bool wasStopped;
  {
    std::lock_guard guard(watched_->lock);
    wasStopped = std::exchange(watched_->stopped, true);
    watched_->action = nullptr;
  }
  if (!wasStopped && source_) {
    cancelSource();
    source_->released.acquire();
  }
  std::lock_guard guard(watched_->lock);
  return watched_->gone;
}

void HangUpWatch::cancelSource() const {
  if (source_) asio::post(hangUpQueue(), [source = source_] { source->cancel(); });
}

}  // namespace vellastra
