/*
 * Gives the gate's enums their JSON words and works out how long the client still waits before its
 * next attempt.
 */
#include "core/gate/bridge_snapshot.h"

#include <algorithm>

namespace vellastra {

std::string_view useKindText(UseKind kind) {
  switch (kind) {
    case UseKind::list: return "list";
    case UseKind::download: return "download";
    case UseKind::check: return "check";
    case UseKind::save: return "save";
  }
  // Reached only by a value outside the enum.
  return "list";
}

std::string_view clientPhaseText(ClientPhase phase) {
  switch (phase) {
    case ClientPhase::connecting: return "connecting";
    case ClientPhase::greeting: return "greeting";
    case ClientPhase::reading: return "reading";
    case ClientPhase::waitingToRetry: return "waiting-to-retry";
  }
  return "reading";
}

std::optional<double> LoggerWork::retryIn(Clock::time_point now) const {
  if (!step || step->phase != ClientPhase::waitingToRetry) return std::nullopt;
  // The wait counts from stepSince: of 5 seconds, 3 are left after 2, and 0, not -2, after 7.
  return std::max(0.0, step->wait - secondsSince(stepSince, now));
}

}  // namespace vellastra
