#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/base/bytes.h"

namespace vellastra {

// The session bytes held by replies that wait to be sent. A page that reads
// slowly, or not at all, keeps its reply's bytes alive until the send limit;
// so replies of the same session share one immutable buffer, and the bytes
// held by all of them have a bound. A buffer is refused when it would take the
// bytes held above the bound, unless nothing else is held: any one session,
// however large, can always be sent.
//
// Thread-safe; the buffers it hands out may outlive it.
class ReplyBuffers {
 public:
  using Buffer = std::shared_ptr<const Bytes>;

  // 256 MiB: eight replies of a long session of 32 MiB at once, and at most
  // half the memory of a small computer.
  static constexpr std::int64_t standardBound = std::int64_t{256} * 1024 * 1024;

  explicit ReplyBuffers(std::int64_t bound = standardBound);

  // Whether a session of `size` bytes could be held now: one of that name is
  // held already (its buffer would be shared), or the bound leaves room.
  // Asked before fetching, with the size the list gave.
  bool admits(const std::string& name, std::int64_t size) const;

  // The buffer for a reply of the session `name` with these bytes: the one a
  // waiting reply holds when it has the same name and the same bytes (the
  // given ones are then dropped), otherwise a new one made from them.
  // Nothing when a new one would go beyond the bound.
  std::optional<Buffer> hold(const std::string& name, Bytes bytes);

  // The bytes of every distinct buffer still alive.
  std::int64_t heldBytes() const;
  std::int64_t bound() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace vellastra
