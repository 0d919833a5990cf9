#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app/executor.h"
#include "app/main_loop.h"

namespace vellastra {

// Test aid: a main loop that runs nothing by itself. Closures posted from any
// thread wait until the test runs them on its own thread; timers tick when
// the test says so.
class ManualMainLoop : public MainLoop {
 public:
  void post(std::function<void()> work) override {
    {
      std::lock_guard<std::mutex> lock(lock_);
      queue_.push_back(std::move(work));
    }
    posted_.notify_all();
  }

  std::unique_ptr<RepeatingTimer> repeat(double period, std::function<void()> tick) override {
    auto timer = std::make_shared<Timer>(Timer{period, std::move(tick)});
    timers_.push_back(timer);
    return std::make_unique<Handle>(timer);
  }

  // Runs what is queued, and what that posts in turn. Returns how many ran.
  std::size_t runPending() {
    std::size_t ran = 0;
    while (auto work = take(std::chrono::milliseconds(0))) {
      (*work)();
      ++ran;
    }
    return ran;
  }

  // Waits up to `limit` for one closure and runs it.
  bool runNext(std::chrono::milliseconds limit) {
    auto work = take(limit);
    if (work) (*work)();
    return work.has_value();
  }

  // One tick of every live timer.
  void tick() {
    auto timers = timers_;
    for (auto& weak : timers) {
      if (auto timer = weak.lock()) timer->tick();
    }
  }

  // The periods of the live timers.
  std::vector<double> periods() const {
    std::vector<double> result;
    for (auto& weak : timers_) {
      if (auto timer = weak.lock()) result.push_back(timer->period);
    }
    return result;
  }

 private:
  struct Timer {
    double period;
    std::function<void()> tick;
  };
  struct Handle : RepeatingTimer {
    explicit Handle(std::shared_ptr<Timer> t) : timer(std::move(t)) {}
    std::shared_ptr<Timer> timer;
  };

  std::optional<std::function<void()>> take(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(lock_);
    posted_.wait_for(lock, limit, [&] { return !queue_.empty(); });
    if (queue_.empty()) return std::nullopt;
    auto work = std::move(queue_.front());
    queue_.pop_front();
    return work;
  }

  std::mutex lock_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::weak_ptr<Timer>> timers_;
};

// Test aid: runs each closure at once on the posting thread.
class InlineExecutor : public Executor {
 public:
  void post(std::function<void()> work) override { work(); }
};

}  // namespace vellastra
