#pragma once

#include <functional>
#include <string>

namespace vellastra {

// What the watch does at each step; the subcommand fills these with the
// logger, the save run and the stop signals, tests with scripts.
struct WatchSteps {
  // One sighting of the logger; true when it was found.
  std::function<bool()> sightLogger;
  // One save-new run; true when it went through the whole list.
  std::function<bool()> saveNew;
  // Waits the given seconds; false when the watch is to stop.
  std::function<bool(double seconds)> pause;
  std::function<void(const std::string& line)> say;
  // Told with `say`'s two lines: whether the logger came (true) or went.
  std::function<void(bool found)> seen;
};

// Looks for the logger (a sighting) every `interval` seconds until `pause`
// says stop. Saves the new sessions the first time the logger is found and
// again each time it is found after it was away; a run that did not go
// through the list is tried again at the next sighting that finds it. One line when the
// logger comes and one when it goes; the save run speaks for itself.
void watchLogger(const WatchSteps& steps, double interval, const std::string& address);

}  // namespace vellastra
