#include "app/serial_queue.h"

#include <pthread.h>

#include <exception>

#include "core/base/log.h"

namespace vellastra {

SerialQueue::SerialQueue(std::string name)
    : name_(std::move(name)),
      keepRunning_(asio::make_work_guard(context_)),
      thread_([this] { runLoop(); }) {}

SerialQueue::~SerialQueue() {
  context_.stop();
  thread_.join();
}

void SerialQueue::post(std::function<void()> work) { asio::post(context_, std::move(work)); }

void SerialQueue::runLoop() {
  pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
  // A closure that throws must not take the queue down with it: the closures
  // behind it still run.
  for (;;) {
    try {
      context_.run();
      return;
    } catch (const std::exception& error) {
      Log::warn("app", name_ + " queue: " + error.what());
    } catch (...) {
      Log::warn("app", name_ + " queue: unknown failure");
    }
  }
}

}  // namespace vellastra
