#include "cli/interruption.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>

#include "core/base/clock.h"

namespace vellastra {
namespace {

// How often the signal thread looks whether it should end.
constexpr long signalSliceNanoseconds = 100'000'000;

// Ctrl-C, SIGTERM, and SIGHUP, which a terminal sends when it is closed;
// unless the program was started to outlive its terminal (nohup), which
// leaves SIGHUP ignored.
sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  struct sigaction hangUp {};
  if (::sigaction(SIGHUP, nullptr, &hangUp) != 0 || hangUp.sa_handler != SIG_IGN) {
    sigaddset(&set, SIGHUP);
  }
  return set;
}

}  // namespace

Interruption::Interruption() : signals_(stopSignals()) {
  pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
  thread_ = std::thread([this] { waitForSignals(); });
}

Interruption::~Interruption() {
  closing_ = true;
  thread_.join();
}

void Interruption::onStop(std::function<void()> action) {
  std::unique_lock guard(lock_);
  action_ = std::move(action);
  if (signal_ == 0 || !action_) return;
  const std::function<void()> now = action_;
  guard.unlock();
  now();
}

bool Interruption::requested() const { return signal() != 0; }

int Interruption::signal() const {
  std::lock_guard guard(lock_);
  return signal_;
}

bool Interruption::pause(double seconds) {
  std::unique_lock guard(lock_);
  return !asked_.wait_until(guard, deadlineAfter(seconds), [this] { return signal_ != 0; });
}

void Interruption::waitForSignals() {
  const timespec slice{0, signalSliceNanoseconds};
  while (!closing_) {
    siginfo_t info{};
    const int number = ::sigtimedwait(&signals_, &info, &slice);
    if (number > 0) stopAsked(number);
  }
}

void Interruption::stopAsked(int number) {
  std::function<void()> action;
  {
    std::lock_guard guard(lock_);
    // Asked twice: the user does not want to wait for the work to wind down.
    if (signal_ != 0) ::_exit(128 + signal_);
    signal_ = number;
    action = action_;
  }
  asked_.notify_all();
  if (action) action();
}

}  // namespace vellastra
