#include "cli/network_facts.h"

#include "cli/json_output.h"
#include "core/base/platform_words.h"
#include "core/base/text.h"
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
  if (!config.overridden && !localInterfaceFor(config.deviceHost, facts.interfaces)) {
    return unreachable(offLoggerNetworkText(config.deviceHost), true);
  }
  if (!facts.routeToLogger) {
    return unreachable(std::string(platformWords().thisComputerStart) + " has no route to " +
                           config.deviceHost + ", so it is not on the MyChron's Wi-Fi.",
                       false);
  }
  return std::nullopt;
}

}  // namespace vellastra
