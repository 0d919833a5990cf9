#pragma once

#include <functional>
#include <memory>

#include <asio.hpp>

#include "app/main_loop.h"

namespace vellastra {

// The main loop of headless mode: an io_context run on the main thread.
class AsioMainLoop : public MainLoop {
 public:
  AsioMainLoop();
  AsioMainLoop(const AsioMainLoop&) = delete;
  AsioMainLoop& operator=(const AsioMainLoop&) = delete;

  void post(std::function<void()> work) override;
  std::unique_ptr<RepeatingTimer> repeat(double period, std::function<void()> tick) override;

  // Runs posted closures and timers on the calling thread until stop().
  void run();
  // Any thread.
  void stop();
  // For other event sources of the main thread (signals).
  asio::io_context& context();

 private:
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> keepRunning_;
};

}  // namespace vellastra
