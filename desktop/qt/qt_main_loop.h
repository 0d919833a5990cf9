#pragma once

#include <functional>
#include <memory>

#include <QObject>

#include "app/main_loop.h"

namespace vellastra {

// The main loop of application mode: Qt's event loop on the main thread.
// Created on the main thread once the QApplication exists.
class QtMainLoop : public MainLoop {
 public:
  QtMainLoop();
  QtMainLoop(const QtMainLoop&) = delete;
  QtMainLoop& operator=(const QtMainLoop&) = delete;

  // Any thread.
  void post(std::function<void()> work) override;
  std::unique_ptr<RepeatingTimer> repeat(double period, std::function<void()> tick) override;

 private:
  // Posted closures run as queued calls on this object, which lives on the
  // main thread.
  std::unique_ptr<QObject> receiver_;
};

}  // namespace vellastra
