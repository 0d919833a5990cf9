/*
 * Decides whether the logger is there in up to three steps, local interfaces, one keepalive, then
 * HELLO, and stops at the first that settles it.
 */
#include "cli/logger_look.h"

#include "core/link/keepalive.h"
#include "core/sessions/my_chron.h"

namespace vellastra {

bool loggerAnswers(const LinkConfig& config, const LookLimits& limits) {
  const bool onItsNetwork = localInterfaceFor(config.deviceHost, limits.interfaces()).has_value();
  if (!onItsNetwork && !config.overridden) return false;
  if (probeKeepalive(config.deviceHost, config.keepalivePort, 1, limits.probeWait)) return true;
  return MyChron::greets(config, limits.helloWithin);
}

}  // namespace vellastra
