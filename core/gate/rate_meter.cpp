/*
 * Works out the seconds left of a transfer from a start point kept between calls, which moves to
 * the current call when the name changes or the received bytes fall.
 */
#include "core/gate/rate_meter.h"

#include <cmath>
#include <limits>

#include "core/base/clock.h"

namespace vellastra {
namespace {

std::int64_t truncateToInt64(double value) {
  // Converting a double outside the range of int64 is undefined, so values near the ends are
  // clamped first.
  constexpr double limit = 9.2e18;  // inside the range of int64
  if (std::isnan(value)) return 0;
  if (value >= limit) return std::numeric_limits<std::int64_t>::max();
  if (value <= -limit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

}  // namespace

std::optional<std::int64_t> RateMeter::update(const std::optional<TransferProgress>& transfer,
                                              Clock::time_point now) {
  // Cleared before any return, so rate() is absent whenever no estimate is given.
  rate_.reset();
  if (!transfer || transfer->total <= 0) {
    name_.reset();
    start_.reset();
    return std::nullopt;
  }
  if (name_ == transfer->name && start_ && transfer->received >= start_->received) {
    double elapsed = secondsSince(start_->at, now);
    std::int64_t gained = transfer->received - start_->received;
    // Without a gained byte the rate would be 0 and the division below meaningless.
    if (elapsed < warmUp_ || gained < 1) return std::nullopt;
    rate_ = static_cast<double>(gained) / elapsed;
    return truncateToInt64(static_cast<double>(transfer->total - transfer->received) / *rate_);
  }
  name_ = transfer->name;
  start_ = Start{now, transfer->received};
  return std::nullopt;
}

}  // namespace vellastra
