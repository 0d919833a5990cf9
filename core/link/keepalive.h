#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/base/bytes.h"
#include "core/link/socket.h"

namespace vellastra {

inline constexpr std::string_view keepaliveDatagram = "aim-ka";

// Sends "aim-ka" to the logger's UDP port from a thread of its own, once per
// interval, and records when the logger last answered. A watched receive reads
// lastReply() as a second opinion on whether the logger is still there.
//
// Always created with std::make_shared: the sending thread holds the object
// while it runs, so the last reference may be dropped on that thread.
// Not restarted after stop(); each connection gets a new one.
class Keepalive : public KeepaliveReplies, public std::enable_shared_from_this<Keepalive> {
 public:
  Keepalive(std::string host, std::uint16_t port, double interval);
  ~Keepalive() override;
  Keepalive(const Keepalive&) = delete;
  Keepalive& operator=(const Keepalive&) = delete;

  // Starts the "keepalive" thread unless it was started before.
  void start();
  // Returns at once; the thread leaves within one interval.
  void stop();

  std::optional<Clock::time_point> lastReply() const override;
  std::int64_t replies() const;

 private:
  void run();
  bool isRunning() const;
  void sendDatagram(int fd);
  void collectReplies(int fd, Clock::time_point deadline);
  void noteReply(ByteView reply);
  void noteSendError(int code);

  const std::string host_;
  const std::uint16_t port_;
  const double interval_;

  // Held for single reads and updates only, never across a wait, a send or a log call.
  mutable std::mutex lock_;
  bool running_ = false;
  std::thread thread_;
  std::optional<Clock::time_point> lastReply_;
  std::optional<Bytes> firstReply_;
  std::int64_t replies_ = 0;
  int sendError_ = 0;
};

struct KeepaliveAnswer {
  Bytes reply;
  double seconds;  // from the send that was answered to the reply
};

// Sends up to `attempts` datagrams, waiting `wait` seconds after each, and
// returns the first answer. Nothing when the socket cannot be opened or
// nothing answered. Runs on the caller's thread.
std::optional<KeepaliveAnswer> probeKeepalive(const std::string& host, std::uint16_t port,
                                              int attempts, double wait);

}  // namespace vellastra
