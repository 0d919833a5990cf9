#include "core/bridge/hang_up_queue.h"

#include <pthread.h>

#include <thread>

#include <asio/executor_work_guard.hpp>

namespace vellastra {
namespace {

class HangUpQueue {
 public:
  HangUpQueue() : work_(asio::make_work_guard(context_)), thread_([this] { run(); }) {}

  // Only at process exit: lets the thread finish what is queued and leave.
  ~HangUpQueue() {
    work_.reset();
    context_.stop();
    thread_.join();
  }

  asio::io_context& context() { return context_; }

 private:
  void run() {
    pthread_setname_np(pthread_self(), "hang-up");
    context_.run();
  }

  asio::io_context context_{1};
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
};

}  // namespace

asio::io_context& hangUpQueue() {
  static HangUpQueue queue;
  return queue.context();
}

}  // namespace vellastra
