#pragma once

// Waiting in a test for what another thread or process brings about.

#include <chrono>
#include <functional>
#include <thread>

namespace vellastra::testing {

// Whether `condition` held within `limit`, looked at every few milliseconds.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

}  // namespace vellastra::testing
