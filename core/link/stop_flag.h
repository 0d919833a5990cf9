#pragma once

#include <mutex>

#include "core/link/socket.h"

namespace vellastra {

// The stop request shared by a logger client, its connections and the threads
// that may stop it. Once set it stays set.
class StopFlag : public StopSignal {
 public:
  void set();
  bool isSet() const override;

 private:
  mutable std::mutex lock_;
  bool set_ = false;
};

}  // namespace vellastra
