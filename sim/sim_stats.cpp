/*
 * Collects the simulator's counters and request logs behind one mutex. Counters only rise and the
 * lists only grow, so a test can compare values taken before and after a step. Each getter locks
 * for itself, so two calls in a row may show different moments.
 */
#include "sim/sim_stats.h"

#include <algorithm>
#include <chrono>

namespace vellastra::sim {

void SimStats::connectionServed() {
  std::lock_guard guard(lock_);
  ++connectionsServed_;
}

void SimStats::connectionEnded() {
  {
    // The lock is released before the notification, so a woken waiter does not run straight into
    // it.
    std::lock_guard guard(lock_);
    ++connectionsEnded_;
  }
  ended_.notify_all();
}

// Compares two totals: with 3 served and 2 ended it sleeps until the third ends or the time is up.
// Before any connection was served both are 0 and it returns true at once, so it does not wait for
// one to arrive. A negative time only checks the present state.
bool SimStats::waitUntilFree(double seconds) const {
  std::unique_lock guard(lock_);
  return ended_.wait_for(guard, std::chrono::duration<double>(std::max(seconds, 0.0)),
                         [this] { return connectionsEnded_ == connectionsServed_; });
}

void SimStats::connectionRefused() {
  std::lock_guard guard(lock_);
  ++connectionsRefused_;
}

void SimStats::hello() {
  std::lock_guard guard(lock_);
  ++helloRequests_;
}

void SimStats::fileRequest(const std::string& name) {
  std::lock_guard guard(lock_);
  fileRequests_.push_back(name);
}

void SimStats::dataRequest(std::int64_t offset) {
  std::lock_guard guard(lock_);
  requestedOffsets_.push_back(offset);
}

void SimStats::otherRequest() {
  std::lock_guard guard(lock_);
  ++otherRequests_;
}

std::int64_t SimStats::otherRequests() const {
  std::lock_guard guard(lock_);
  return otherRequests_;
}

void SimStats::keepaliveReceived() {
  std::lock_guard guard(lock_);
  ++keepalivesReceived_;
}

void SimStats::keepaliveAnswered() {
  std::lock_guard guard(lock_);
  ++keepalivesAnswered_;
}

std::int64_t SimStats::connectionsServed() const {
  std::lock_guard guard(lock_);
  return connectionsServed_;
}

std::int64_t SimStats::connectionsRefused() const {
  std::lock_guard guard(lock_);
  return connectionsRefused_;
}

std::int64_t SimStats::helloRequests() const {
  std::lock_guard guard(lock_);
  return helloRequests_;
}

// Not a counter of its own but the number of recorded offsets, so the two cannot disagree.
std::int64_t SimStats::dataRequests() const {
  std::lock_guard guard(lock_);
  return static_cast<std::int64_t>(requestedOffsets_.size());
}

std::int64_t SimStats::keepalivesReceived() const {
  std::lock_guard guard(lock_);
  return keepalivesReceived_;
}

std::int64_t SimStats::keepalivesAnswered() const {
  std::lock_guard guard(lock_);
  return keepalivesAnswered_;
}

// Returns a copy made under the lock, since the TCP thread may append at any moment.
std::vector<std::string> SimStats::fileRequests() const {
  std::lock_guard guard(lock_);
  return fileRequests_;
}

std::vector<std::int64_t> SimStats::requestedOffsets() const {
  std::lock_guard guard(lock_);
  return requestedOffsets_;
}

}  // namespace vellastra::sim
