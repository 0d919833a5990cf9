#pragma once

// For the Qt adapter's tests: Qt's events run on the test's own thread.

#include <functional>

#include <QCoreApplication>
#include <QElapsedTimer>

namespace vellastra {

// Runs Qt's events until `done` or the limit; whether `done` came true.
inline bool spinUntil(const std::function<bool()>& done, int limitMs = 10000) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < limitMs)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

}  // namespace vellastra
