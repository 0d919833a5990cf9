/*
 * Runs closures and timers on Qt's event loop; both need that loop to be running.
 */
#include "desktop/qt/qt_main_loop.h"

#include <cmath>

#include <QMetaObject>
#include <QTimer>

namespace vellastra {
namespace {

class QtRepeatingTimer : public RepeatingTimer {
 public:
  QtRepeatingTimer(double period, std::function<void()> tick) {
    // Whole milliseconds: 0.01 becomes 10, and 0.0004 becomes 0, which fires on every pass of the
    // loop.
    timer_.setInterval(static_cast<int>(std::lround(period * 1000.0)));
    QObject::connect(&timer_, &QTimer::timeout, [tick = std::move(tick)] { tick(); });
    timer_.start();
  }

 private:
  QTimer timer_;
};

}  // namespace

QtMainLoop::QtMainLoop() : receiver_(std::make_unique<QObject>()) {}

void QtMainLoop::post(std::function<void()> work) {
  // Queued even when posted from the main thread, so work never runs inside post.
  QMetaObject::invokeMethod(receiver_.get(), std::move(work), Qt::QueuedConnection);
}

std::unique_ptr<RepeatingTimer> QtMainLoop::repeat(double period, std::function<void()> tick) {
  return std::make_unique<QtRepeatingTimer>(period, std::move(tick));
}

}  // namespace vellastra
