#pragma once

#include <chrono>
#include <cstddef>

namespace vellastra::sim {

// The rate limit of one connection: a link that carries `bytesPerSecond` and
// holds a small buffer. A reply goes out once the link has had the time to
// carry it; idle time of up to `burst` (while the peer asks for the next
// piece, or while this machine is slow to wake up) is made up, longer idle
// time is lost. Over any stretch longer than `burst` the peer never gets more
// than the rate.
class LinkPacer {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration defaultBurst = std::chrono::milliseconds(5);

  explicit LinkPacer(double bytesPerSecond, Clock::duration burst = defaultBurst);

  // When a reply of `bytes` that is ready at `now` may leave.
  Clock::time_point replyAt(std::size_t bytes, Clock::time_point now);

 private:
  double bytesPerSecond_;
  Clock::duration burst_;
  Clock::time_point linkFree_{};
};

}  // namespace vellastra::sim
