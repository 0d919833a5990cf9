#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace vellastra::sim {

// What the simulator has served, for tests. Written by the simulator's threads,
// read by any thread; every access takes the lock.
class SimStats {
 public:
  void connectionServed();
  // The connection is over and the port takes the next one.
  void connectionEnded();
  void connectionRefused();
  void hello();
  void fileRequest(const std::string& name);  // "" for the list
  void dataRequest(std::int64_t offset);
  void otherRequest();  // a frame that is none of the three requests
  void keepaliveReceived();
  void keepaliveAnswered();

  std::int64_t connectionsServed() const;
  std::int64_t connectionsRefused() const;
  std::int64_t helloRequests() const;
  std::int64_t dataRequests() const;
  std::int64_t keepalivesReceived() const;
  std::int64_t keepalivesAnswered() const;
  std::vector<std::string> fileRequests() const;
  std::vector<std::int64_t> requestedOffsets() const;
  std::int64_t otherRequests() const;
  // Whether every accepted connection had ended within `seconds`.
  bool waitUntilFree(double seconds) const;

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable ended_;
  std::int64_t connectionsEnded_ = 0;
  std::int64_t connectionsServed_ = 0;
  std::int64_t connectionsRefused_ = 0;
  std::int64_t helloRequests_ = 0;
  std::int64_t keepalivesReceived_ = 0;
  std::int64_t keepalivesAnswered_ = 0;
  std::vector<std::string> fileRequests_;
  std::vector<std::int64_t> requestedOffsets_;
  std::int64_t otherRequests_ = 0;
};

}  // namespace vellastra::sim
