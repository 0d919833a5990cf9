#pragma once

#include <string>

namespace vellastra {

enum class RunMode { application, headless };

// Makes the core's advice and reports speak of this application as it runs
// in `mode`: headless mode has no menu to point at. Called once at start-up,
// before any other thread runs.
void useApplicationWording(RunMode mode);

namespace ApplicationWording {
// How the user gets the bridge going once its port is free again.
extern std::string bridgeRetry;
}  // namespace ApplicationWording

}  // namespace vellastra
