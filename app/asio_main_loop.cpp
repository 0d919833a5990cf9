#include "app/asio_main_loop.h"

#include <chrono>
#include <system_error>

#include "core/base/clock.h"

namespace vellastra {
namespace {

using Clock = std::chrono::steady_clock;

class AsioRepeatingTimer : public RepeatingTimer {
 public:
  AsioRepeatingTimer(asio::io_context& context, double period, std::function<void()> tick)
      : state_(std::make_shared<State>(context, period, std::move(tick))) {
    state_->timer.expires_after(state_->period);
    arm(state_);
  }

  ~AsioRepeatingTimer() override {
    state_->stopped = true;
    try {
      state_->timer.cancel();
    } catch (const std::system_error&) {
      // The stopped flag ends the next tick all the same.
    }
  }

 private:
  struct State {
    State(asio::io_context& context, double seconds, std::function<void()> work)
        : timer(context), period(clockDuration(seconds)), tick(std::move(work)) {}
    asio::steady_timer timer;
    Clock::duration period;
    std::function<void()> tick;
    bool stopped = false;
  };

  // The pending wait holds the state weakly: a destroyed timer is not kept.
  static void arm(const std::shared_ptr<State>& state) {
    state->timer.async_wait([weak = std::weak_ptr<State>(state)](const std::error_code& error) {
      auto alive = weak.lock();
      if (error || !alive || alive->stopped) return;
      alive->tick();
      if (alive->stopped) return;
      // Keep the beat, but never try to catch up on ticks missed while the
      // loop was busy.
      auto next = alive->timer.expiry() + alive->period;
      auto now = Clock::now();
      alive->timer.expires_at(next > now ? next : now + alive->period);
      arm(alive);
    });
  }

  std::shared_ptr<State> state_;
};

}  // namespace

AsioMainLoop::AsioMainLoop() : keepRunning_(asio::make_work_guard(context_)) {}

void AsioMainLoop::post(std::function<void()> work) { asio::post(context_, std::move(work)); }

std::unique_ptr<RepeatingTimer> AsioMainLoop::repeat(double period, std::function<void()> tick) {
  return std::make_unique<AsioRepeatingTimer>(context_, period, std::move(tick));
}

void AsioMainLoop::run() { context_.run(); }

void AsioMainLoop::stop() { context_.stop(); }

asio::io_context& AsioMainLoop::context() { return context_; }

}  // namespace vellastra
