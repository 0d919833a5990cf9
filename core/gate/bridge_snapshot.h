#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/clock.h"
#include "core/sessions/my_chron.h"

namespace vellastra {

// The download the gate is running; total is 0 while no size is known.
struct TransferProgress {
  std::string name;
  std::int64_t received = 0;
  std::int64_t total = 0;
  bool operator==(const TransferProgress&) const = default;
};

// What a use of the logger is for.
enum class UseKind { list, download, check, save };

// "list", "download", "check" or "save", as JSON writes it.
std::string_view useKindText(UseKind kind);
// "connecting", "greeting", "reading" or "waiting-to-retry", as JSON writes it.
std::string_view clientPhaseText(ClientPhase phase);

// The use of the logger under way, so that a page can tell its own request
// from another's and see the client's attempts as they happen.
struct LoggerWork {
  UseKind kind = UseKind::list;
  Clock::time_point since;            // when the use began, on the gate's clock
  std::optional<std::string> ticket;  // the page's mark on its own request
  // Where the gate's client stands, and since when; absent before its first
  // step, and for work that reaches the logger its own way (the check).
  std::optional<ClientStep> step;
  Clock::time_point stepSince;

  // Seconds until the next attempt while the client waits to retry.
  std::optional<double> retryIn(Clock::time_point now) const;
  bool operator==(const LoggerWork&) const = default;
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
  std::optional<LoggerWork> work;  // present exactly while busy
  bool operator==(const BridgeSnapshot&) const = default;
};

}  // namespace vellastra
