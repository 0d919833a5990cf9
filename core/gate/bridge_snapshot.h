#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace vellastra {

// The download the gate is running; total is 0 while no size is known.
struct TransferProgress {
  std::string name;
  std::int64_t received = 0;
  std::int64_t total = 0;
  bool operator==(const TransferProgress&) const = default;
};

// The observable state of the way to the logger, which the bridge's "/status",
// the menu and the headless printer show. Two notes with the same text still
// differ by their time, so every note counts as a change.
struct BridgeSnapshot {
  struct Outcome {
    std::string text;
    bool failed = false;
    std::chrono::system_clock::time_point at;
    // The link to the logger itself failed, rather than one session or a
    // use that somebody stopped.
    bool linkFailed = false;
    bool operator==(const Outcome&) const = default;
  };
  bool busy = false;
  std::optional<TransferProgress> transfer;
  bool stopping = false;
  std::optional<Outcome> last;
  bool operator==(const BridgeSnapshot&) const = default;
};

}  // namespace vellastra
