#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace vellastra {

// The rate of one download over its last few seconds, and the time left at
// that rate. No figure until the samples span the warm-up; a byte count that
// goes back (the logger started the file again) starts the measurement anew.
class TransferMeter {
 public:
  using Clock = std::chrono::steady_clock;

  explicit TransferMeter(double window = 5.0, double warmUp = 1.0)
      : window_(window), warmUp_(warmUp) {}

  void add(std::int64_t held, Clock::time_point at);
  // Forgets every sample: a new file.
  void restart();

  // Bytes per second.
  std::optional<double> rate() const;
  // Whole seconds until `total` bytes are held, rounded up.
  std::optional<std::int64_t> secondsLeft(std::int64_t total) const;

 private:
  struct Sample {
    Clock::time_point at;
    std::int64_t held = 0;
  };

  double window_;
  double warmUp_;
  std::deque<Sample> samples_;
};

}  // namespace vellastra
