#pragma once

#include <functional>
#include <string>
#include <thread>

#include <asio.hpp>

#include "app/executor.h"

namespace vellastra {

// One thread of its own that runs posted closures one at a time, in order.
class SerialQueue : public Executor {
 public:
  // `name` names the thread (at most 15 characters show).
  explicit SerialQueue(std::string name);
  // Drops the closures that have not started and waits for the running one.
  ~SerialQueue() override;
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void post(std::function<void()> work) override;

 private:
  void runLoop();

  std::string name_;
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> keepRunning_;
  std::thread thread_;
};

}  // namespace vellastra
