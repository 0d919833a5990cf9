/*
 * Names the keepalive states and settles `found` once, at construction, so that later reads only
 * return it.
 */
#include "core/gate/device_sighting.h"

#include <utility>

namespace vellastra {

std::string_view keepaliveText(KeepaliveState state) {
  switch (state) {
    case KeepaliveState::answering: return "answering";
    case KeepaliveState::silent: return "silent";
    case KeepaliveState::notChecked: return "not-checked";
    case KeepaliveState::inUse: return "in-use";
  }
  return "not-checked";
}

// found_ is computed from the members, not the moved or copied parameters, so keepalive_ and
// greeted_ must stay declared before it. An absent greeting counts as a failed one: silent with
// nullopt gives false.
DeviceSighting::DeviceSighting(std::string address, std::optional<std::string> thisMac,
                               bool onDeviceNetwork, KeepaliveState keepalive,
                               std::optional<bool> greeted)
    : address_(std::move(address)),
      thisMac_(std::move(thisMac)),
      onDeviceNetwork_(onDeviceNetwork),
      keepalive_(keepalive),
      greeted_(greeted),
      found_(keepalive_ == KeepaliveState::answering || keepalive_ == KeepaliveState::inUse ||
             greeted_.value_or(false)) {}

}  // namespace vellastra
