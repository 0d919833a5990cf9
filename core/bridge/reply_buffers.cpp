#include "core/bridge/reply_buffers.h"

#include <map>
#include <mutex>
#include <utility>

namespace vellastra {

// Shared with the deleters of the buffers, which give their bytes back.
struct ReplyBuffers::State {
  explicit State(std::int64_t limit) : bound(limit) {}

  bool roomFor(std::int64_t size) const { return held == 0 || size <= bound - held; }

  const std::int64_t bound;
  mutable std::mutex lock;
  std::int64_t held = 0;                                     // guarded by lock
  std::map<std::string, std::weak_ptr<const Bytes>> byName;  // guarded by lock
};

ReplyBuffers::ReplyBuffers(std::int64_t bound) : state_(std::make_shared<State>(bound)) {}

bool ReplyBuffers::admits(const std::string& name, std::int64_t size) const {
  std::lock_guard guard(state_->lock);
  const auto found = state_->byName.find(name);
  if (found != state_->byName.end() && !found->second.expired()) return true;
  return state_->roomFor(size);
}

std::optional<ReplyBuffers::Buffer> ReplyBuffers::hold(const std::string& name, Bytes bytes) {
  const auto size = static_cast<std::int64_t>(bytes.size());
  std::lock_guard guard(state_->lock);
  std::weak_ptr<const Bytes>& entry = state_->byName[name];
  if (Buffer held = entry.lock(); held && *held == bytes) return held;
  if (!state_->roomFor(size)) {
    if (entry.expired()) state_->byName.erase(name);
    return std::nullopt;
  }
  // The deleter forgets the buffer under the lock, so that hold() never finds
  // one whose bytes are going.
  Buffer buffer(new Bytes(std::move(bytes)), [state = state_, name, size](const Bytes* gone) {
    {
      std::lock_guard released(state->lock);
      state->held -= size;
      const auto found = state->byName.find(name);
      if (found != state->byName.end() && found->second.expired()) {
        state->byName.erase(found);
      }
    }
    delete gone;
  });
  state_->held += size;
  entry = buffer;
  return buffer;
}

std::int64_t ReplyBuffers::heldBytes() const {
  std::lock_guard guard(state_->lock);
  return state_->held;
}

std::int64_t ReplyBuffers::bound() const { return state_->bound; }

}  // namespace vellastra
