/*
 * Tells from local facts alone whether trying to reach the logger is pointless, and words the
 * refusal as an error object. ofThisComputer gathers the facts, while offNetworkFailure judges
 * only what it is handed, so it can be run on facts from elsewhere.
 */
#include "cli/network_facts.h"

#include "cli/json_output.h"
#include "core/base/platform_words.h"
#include "core/base/text.h"
#include "core/base/translation.h"
#include "core/check/diagnose.h"

namespace vellastra {
namespace {

nlohmann::json unreachable(const std::string& message, bool manualAddress) {
  nlohmann::json failure = errorJson("unreachable", message);
  failure["advice"] = join(joinLoggerNetworkAdvice(manualAddress), " ") +
                      " For a step-by-step check, " + Wording::diagnose + ".";
  return failure;
}

}  // namespace

NetworkFacts NetworkFacts::ofThisComputer(const LinkConfig& config) {
  return {localIPv4Interfaces(), hasRouteTo(config.deviceHost)};
}

std::optional<nlohmann::json> offNetworkFailure(const LinkConfig& config,
                                                const NetworkFacts& facts) {
  // Comes before the route check, so a computer with no network at all is told about its missing
  // address. An address set by hand skips this check but not the next one.
  if (!config.overridden && !localInterfaceFor(config.deviceHost, facts.interfaces)) {
    return unreachable(offLoggerNetworkText(config.deviceHost).shown(), true);
  }
  if (!facts.routeToLogger) {
    return unreachable(fillIn(tr("{1} has no route to {2}, so it is not on the MyChron's Wi-Fi."),
                              {tr(platformWords().thisComputerStart.data()), config.deviceHost}),
                       false);
  }
  return std::nullopt;
}

}  // namespace vellastra
