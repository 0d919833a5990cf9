#pragma once

#include <functional>
#include <memory>

#include "core/link/socket.h"

namespace vellastra {

// Watches a browser's connection while its session is fetched, and runs an
// action once when the browser closes it. Read events arrive on the hang-up
// queue; bytes the browser sends meanwhile are read and thrown away.
//
// The watch duplicates the connection's descriptor, so the connection stays
// the caller's. Used by the connection's thread; the action runs on the
// hang-up queue (or on the thread of setAction, when the browser had gone
// already) and must only do something short, such as cancelling a client.
class HangUpWatch {
 public:
  // Starts watching at once.
  explicit HangUpWatch(const TCPSocket& connection);
  // A watch that was not stopped is cancelled without waiting.
  ~HangUpWatch();
  HangUpWatch(const HangUpWatch&) = delete;
  HangUpWatch& operator=(const HangUpWatch&) = delete;

  // Stores, replaces or (given nothing) clears the action. Runs it at once
  // when the browser has gone already; drops it when the watch was stopped.
  void setAction(std::function<void()> action);

  // Stops watching and waits until no event can arrive any more; returns
  // whether the browser has gone. Later calls only return that answer.
  bool stop();

 private:
  struct Watched;
  struct Source;

  void cancelSource() const;

  std::shared_ptr<Watched> watched_;
  std::shared_ptr<Source> source_;  // absent when the descriptor could not be watched
};

}  // namespace vellastra
