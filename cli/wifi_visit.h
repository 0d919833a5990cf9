#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/wifi/logger_wifi.h"

namespace vellastra {

// How long kartsync waits for the logger once its network is joined, and
// how often it looks whether the network is still there.
struct VisitLimits {
  double loggerAnswer = 30.0;
  double answerEvery = 0.5;
  double goneEvery = 1.0;
  WifiLimits wifi;
};

// Waits until `sight` finds the logger, looking every `every` seconds;
// false once `limit` seconds have passed on `now` or `pause` said stop.
bool waitForLogger(const std::function<bool()>& sight, const std::function<bool(double)>& pause,
                   const std::function<double()>& now, double limit, double every);

// One visit to a logger's network for a piece of work (save-new --join, one
// round of watch --join): joins, keeps the way back in the return file,
// watches on a thread of its own whether the network is still there, and
// comes back in `leave` (or, should that not have been called, when it is
// destroyed). `onGone` runs on that thread when the network goes.
class WifiVisit {
 public:
  explicit WifiVisit(VisitLimits limits = {});
  ~WifiVisit();
  WifiVisit(const WifiVisit&) = delete;
  WifiVisit& operator=(const WifiVisit&) = delete;

  // Joins `ssid` or the strongest logger's network. Throws WifiError.
  void join(const std::optional<std::string>& ssid, std::function<void()> onGone);
  bool joined() const { return joined_.has_value(); }
  const WifiReturn& joinedNetwork() const { return *joined_; }
  // Whether the network went away while joined.
  bool gone() const { return gone_; }
  // Comes back; throws WifiError(notBack). Nothing to do when not joined.
  LeaveResult leave();

 private:
  void watchTheNetwork();
  void stopWatching();

  VisitLimits limits_;
  LoggerWifi wifi_;
  std::optional<WifiReturn> joined_;
  std::function<void()> onGone_;
  std::atomic<bool> gone_{false};
  std::mutex lock_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread watcher_;
};

}  // namespace vellastra
