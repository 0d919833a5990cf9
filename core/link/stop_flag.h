#pragma once

#include <mutex>
#include <optional>

#include "core/base/wake_pipe.h"
#include "core/link/socket.h"

namespace vellastra {

// The stop request shared by a logger client, its connections and the threads
// that may stop it. Once set it stays set, and its wake descriptor readable,
// so that a wait on the logger ends at once rather than at its next look.
class StopFlag : public StopSignal {
 public:
  StopFlag();
  void set();
  bool isSet() const override;
  // -1 when no pipe could be made (out of descriptors): waits then see the
  // stop at the end of their slice.
  int wakeFd() const override;

 private:
  mutable std::mutex lock_;
  bool set_ = false;
  std::optional<WakePipe> wake_;
};

}  // namespace vellastra
