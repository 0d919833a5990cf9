/*
 * Builds a sighting in a fixed order, local address, probe, then greeting, with the last two
 * passed in so that one sequence serves callers that keep answers and callers that do not.
 */
#include "core/gate/sighting_steps.h"

#include "core/link/socket.h"
#include "core/sessions/my_chron.h"

namespace vellastra {

std::optional<KeepaliveAnswer> probeLogger(const LinkConfig& config, const SightingLimits& limits) {
  return probeKeepalive(config.deviceHost, config.keepalivePort, limits.probeAttempts,
                        limits.probeWait);
}

bool greetLogger(const LinkConfig& config, const SightingLimits& limits) {
  return MyChron::greets(config, limits.greetWithin);
}

DeviceSighting sightingSteps(const LinkConfig& config, const SightingLimits& limits,
                             const ProbeStep& probe, const GreetStep& greet) {
  const std::string& host = config.deviceHost;
  const std::optional<LocalInterface> local = localInterfaceFor(host, limits.interfaces());
  // The probe step is called even when nothing may be sent, because it also supplies the state to
  // report.
  const KeepaliveState keepalive = probe(local.has_value() || config.overridden);
  std::optional<bool> answer;
  // Asked solely after silence; after any other state the answer stays absent, which differs from
  // false, a greeting that failed.
  if (keepalive == KeepaliveState::silent) answer = greet(local ? local->address : "override");
  std::optional<std::string> thisMac;
  if (local) thisMac = local->address;
  return DeviceSighting(host, thisMac, local.has_value(), keepalive, answer);
}

DeviceSighting sightOnce(const LinkConfig& config, const SightingLimits& limits) {
  return sightingSteps(
      config, limits,
      [&](bool mayProbe) {
        // Returning notChecked rather than silent also keeps sightingSteps from greeting.
        if (!mayProbe) return KeepaliveState::notChecked;
        return probeLogger(config, limits) ? KeepaliveState::answering : KeepaliveState::silent;
      },
      [&](const std::string&) { return greetLogger(config, limits); });
}

}  // namespace vellastra
