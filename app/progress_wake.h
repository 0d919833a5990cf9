#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace vellastra {

// Which steps of a running download wake the main thread. The bridge reports
// every chunk, hundreds a second over a fast link; what a person sees change
// is the whole percentage. A step wakes when it changes the percentage or the
// size, but not sooner than `interval` after the last step that woke; the
// last step of a download always wakes. What a held-back step changed is
// shown by the next step that wakes, or by the controller's one-second tick.
class ProgressWake {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr double defaultInterval = 1.0 / 30;

  explicit ProgressWake(std::function<Clock::time_point()> now, double interval = defaultInterval);

  // On the downloading thread; the clock is read only when the percentage or
  // the size changed.
  bool wants(std::int64_t received, std::int64_t total);

 private:
  std::mutex lock_;  // downloads run one at a time, on changing threads
  const std::function<Clock::time_point()> now_;
  const Clock::duration interval_;
  std::optional<Clock::time_point> lastWake_;
  std::int64_t lastPercent_ = -1;
  std::int64_t lastTotal_ = -1;
};

}  // namespace vellastra
