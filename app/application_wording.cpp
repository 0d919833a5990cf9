#include "app/application_wording.h"

#include "core/base/platform_words.h"
#include "core/base/translation.h"
#include "core/link/link_config.h"

namespace vellastra {

namespace ApplicationWording {
std::string bridgeRetry = marked("choose Try Again");
}  // namespace ApplicationWording

void useApplicationWording(RunMode mode) {
  Wording::localNetworkApp = "Vellastra";
  Wording::runner = "Vellastra (" + std::string(platformWords().appKind) + ")";
  if (mode == RunMode::headless) {
    Wording::diagnose = marked("run `kartsync diagnose`");
    Wording::stopped = marked("Stopped by SIGUSR1.");
    ApplicationWording::bridgeRetry = marked("start Vellastra again");
  } else {
    Wording::diagnose = marked("choose Check the Connection in the Vellastra menu");
    Wording::stopped = marked("Stopped from the Vellastra menu.");
    ApplicationWording::bridgeRetry = marked("choose Try Again");
  }
}

}  // namespace vellastra
