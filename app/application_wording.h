#pragma once

namespace vellastra {

// Makes the core's advice and reports speak of this application. Called once
// at start-up, before any other thread runs.
void useApplicationWording();

}  // namespace vellastra
