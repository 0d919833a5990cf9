/*
 * Keeps one running time at which the link falls free and pushes it on by each reply's carrying
 * time, so replies queue behind one another.
 */
#include "sim/link_pacer.h"

#include <algorithm>

#include "core/base/clock.h"

namespace vellastra::sim {

LinkPacer::LinkPacer(double bytesPerSecond, Clock::duration burst)
    : bytesPerSecond_(bytesPerSecond), burst_(burst) {}

LinkPacer::Clock::time_point LinkPacer::replyAt(std::size_t bytes, Clock::time_point now) {
  // Written as a negation so that NaN also counts as no limit.
  if (!(bytesPerSecond_ > 0)) return now;
  const auto carrying = clockDuration(static_cast<double>(bytes) / bytesPerSecond_);
  linkFree_ = std::max(linkFree_, now - burst_) + carrying;
  return linkFree_;
}

}  // namespace vellastra::sim
