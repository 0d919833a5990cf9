#include "cli/watch.h"

namespace vellastra {

void watchLogger(const WatchSteps& steps, double interval, const std::string& address) {
  bool present = false;
  bool savedThisVisit = false;
  do {
    const bool found = steps.sightLogger();
    if (found && !present) steps.say("MyChron found at " + address);
    if (!found && present)
      steps.say("MyChron at " + address + " is away; waiting for it to come back");
    if (found != present && steps.seen) steps.seen(found);
    present = found;
    if (!found) {
      savedThisVisit = false;
    } else if (!savedThisVisit) {
      savedThisVisit = steps.saveNew();
    }
  } while (steps.pause(interval));
}

}  // namespace vellastra
