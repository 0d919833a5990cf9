#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/bridge/bridge_records.h"

namespace vellastra {

// Estimates the seconds left of a download from its average rate since this
// file was first seen. No estimate before the warm-up has passed.
class RateMeter {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RateMeter(double warmUp = 10.0) : warmUp_(warmUp) {}

  // The seconds left, truncated toward zero (negative when more arrived than
  // announced), or absent.
  std::optional<std::int64_t> update(const std::optional<TransferProgress>& transfer,
                                     Clock::time_point now);

 private:
  struct Start {
    Clock::time_point at;
    std::int64_t received = 0;
  };

  double warmUp_;
  std::optional<std::string> name_;
  std::optional<Start> start_;
};

}  // namespace vellastra
