#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "cli/console.h"
#include "core/gate/rate_meter.h"
#include "core/sessions/my_chron.h"
#include "core/sessions/session_info.h"

namespace vellastra {

// One moment of a download, as the status line shows it.
struct DownloadView {
  std::string name;
  std::int64_t held = 0;
  std::int64_t total = 0;      // 0 while the logger has not announced a size
  std::optional<double> rate;  // bytes per second
  std::optional<std::int64_t> secondsLeft;
  std::optional<BackOff> reconnecting;  // while the client waits to retry
};

// "reconnecting, attempt 2 of 8, in 2 s"
std::string reconnectText(const BackOff& backOff);

// "a_0012.xrz  1.2 MB of 4.0 MB  30%  250 KB/s  0:12 left", or with
// reconnectText in place of the rate while the client waits to retry.
std::string statusText(const DownloadView& view);

// Shows the download of one session at a time on the console, and the
// client's retries. On a terminal: a status line with the bytes, the
// percentage, the rate and the time left, redrawn a few times a second, and
// the retry in it. Otherwise plain notes: one at the start, one at each
// quarter, one for each retry, so that a pipe or the journal shows the
// retries go on. Progress comes from the downloading thread.
class DownloadReporter {
 public:
  using Clock = std::chrono::steady_clock;

  explicit DownloadReporter(Console& console, std::function<Clock::time_point()> now = Clock::now);

  void begin(const SessionInfo& info);
  void progress(std::int64_t held, std::int64_t total);
  // The client waits before it connects again.
  void reconnecting(const BackOff& backOff);
  // Takes the status line away; the caller then writes the outcome.
  void end();

 private:
  void drawStatus();                                          // under lock_
  void reportQuarter(std::int64_t held, std::int64_t total);  // under lock_

  Console& console_;
  std::function<Clock::time_point()> now_;
  std::mutex lock_;
  std::optional<DownloadView> view_;  // present between begin() and end()
  RateMeter meter_;
  std::optional<Clock::time_point> drawnAt_;
  int quartersShown_ = 0;
};

}  // namespace vellastra
