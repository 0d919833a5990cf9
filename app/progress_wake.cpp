/*
 * Decides whether a download step is worth a wake by comparing it, under a lock, with the last
 * step that woke.
 */
#include "app/progress_wake.h"

#include <utility>

#include "app/link_state.h"
#include "core/base/clock.h"

namespace vellastra {

ProgressWake::ProgressWake(std::function<Clock::time_point()> now, double interval)
    : now_(std::move(now)), interval_(clockDuration(interval)) {}

bool ProgressWake::wants(std::int64_t received, std::int64_t total) {
  const std::int64_t percent = percentage(received, total);
  std::lock_guard guard(lock_);
  const bool last = received >= total;
  if (!last && percent == lastPercent_ && total == lastTotal_) return false;
  const Clock::time_point now = now_();
  if (!last && lastWake_ && now - *lastWake_ < interval_) return false;
  // Stored only on a wake: after a wake at 2%, a held-back 3% still counts as a change when it
  // comes again.
  lastWake_ = now;
  lastPercent_ = percent;
  lastTotal_ = total;
  return true;
}

}  // namespace vellastra
