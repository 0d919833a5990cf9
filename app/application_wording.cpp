#include "app/application_wording.h"

#include "core/link/link_config.h"
#include "core/link/platform_words.h"

namespace vellastra {

namespace ApplicationWording {
std::string bridgeRetry = "choose Try Again";
}  // namespace ApplicationWording

namespace {

// Where headless mode cannot point at the menu, it points at what does the
// same from a shell.
#ifdef __APPLE__
constexpr bool headlessHasOwnWords = false;
#else
constexpr bool headlessHasOwnWords = true;
#endif

}  // namespace

void useApplicationWording(RunMode mode) {
  Wording::localNetworkApp = "Vellastra";
  Wording::runner = "Vellastra (" + std::string(platformWords().appKind) + ")";
  if (mode == RunMode::headless && headlessHasOwnWords) {
    Wording::diagnose = "run `kartsync diagnose`";
    Wording::stopped = "Stopped by SIGUSR1.";
    ApplicationWording::bridgeRetry = "start Vellastra again";
  } else {
    Wording::diagnose = "choose Check the Connection in the Vellastra menu";
    Wording::stopped = "Stopped from the Vellastra menu.";
    ApplicationWording::bridgeRetry = "choose Try Again";
  }
}

}  // namespace vellastra
