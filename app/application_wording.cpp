#include "app/application_wording.h"

#include "core/link/link_config.h"

namespace vellastra {

void useApplicationWording() {
  Wording::diagnose = "choose Check the Connection in the Vellastra menu";
  Wording::localNetworkApp = "Vellastra";
  Wording::runner = "Vellastra (menu-bar app)";
}

}  // namespace vellastra
