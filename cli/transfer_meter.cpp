#include "cli/transfer_meter.h"

#include <cmath>

#include "core/base/clock.h"

namespace vellastra {
namespace {

// Far beyond any real download; keeps a crawling rate from overflowing.
constexpr double longestEstimate = 1e9;

}  // namespace

void TransferMeter::add(std::int64_t held, Clock::time_point at) {
  if (!samples_.empty() && held < samples_.back().held) samples_.clear();
  samples_.push_back({at, held});
  // Keep one sample at or beyond the window's start, so the span covers it.
  while (samples_.size() > 2 && secondsSince(samples_[1].at, at) >= window_) {
    samples_.pop_front();
  }
}

void TransferMeter::restart() { samples_.clear(); }

std::optional<double> TransferMeter::rate() const {
  if (samples_.size() < 2) return std::nullopt;
  const double span = secondsSince(samples_.front().at, samples_.back().at);
  if (span < warmUp_ || span <= 0) return std::nullopt;
  return static_cast<double>(samples_.back().held - samples_.front().held) / span;
}

std::optional<std::int64_t> TransferMeter::secondsLeft(std::int64_t total) const {
  const auto bytesPerSecond = rate();
  if (!bytesPerSecond || *bytesPerSecond <= 0 || samples_.empty()) return std::nullopt;
  const double left = static_cast<double>(total - samples_.back().held) / *bytesPerSecond;
  if (left <= 0) return 0;
  return static_cast<std::int64_t>(std::ceil(std::min(left, longestEstimate)));
}

}  // namespace vellastra
