#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/gate/bridge_snapshot.h"

namespace vellastra {

// Estimates the seconds left of a download from its average rate since this
// file was first seen (not a sliding window). No estimate before the warm-up
// has passed. The tray, headless mode and kartsync all measure with it.
class RateMeter {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RateMeter(double warmUp = 10.0) : warmUp_(warmUp) {}

  // The seconds left, truncated toward zero (negative when more arrived than
  // announced), or absent.
  std::optional<std::int64_t> update(const std::optional<TransferProgress>& transfer,
                                     Clock::time_point now);
  // The average rate in bytes per second behind the last estimate; absent
  // whenever that estimate was.
  std::optional<double> rate() const { return rate_; }

 private:
  struct Start {
    Clock::time_point at;
    std::int64_t received = 0;
  };

  double warmUp_;
  std::optional<std::string> name_;
  std::optional<Start> start_;
  std::optional<double> rate_;
};

}  // namespace vellastra
