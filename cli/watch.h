#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vellastra {

// The growing wait before something that failed is tried again: `first`
// seconds, then twice as long each time, never more than `longest`.
struct RetryWaits {
  double first = 5.0;
  double longest = 600.0;

  // The wait after `previous` (0 for the first failure).
  double after(double previous) const;
};

// What one save-new run came to.
struct SaveRun {
  enum class Ending {
    wentThrough,   // through the whole list
    linkFailed,    // the logger or the link failed; tried again at the next look
    folderFailed,  // the folder takes no files (full, read-only, gone)
  };
  Ending ending = Ending::wentThrough;
  std::string folderProblem;        // folderFailed: why, e.g. "No space left on device"
  std::vector<std::string> failed;  // sessions passed over by this run
};

// What the watch does at each step; the subcommand fills these with the
// logger, the save run and the stop signals, tests with scripts.
struct WatchSteps {
  // One sighting of the logger; true when it was found.
  std::function<bool()> sightLogger;
  // One save-new run that tries the sessions for which `due` says yes.
  std::function<SaveRun(const std::function<bool(const std::string& name)>& due)> saveNew;
  // Waits the given seconds; false when the watch is to stop.
  std::function<bool(double seconds)> pause;
  // Seconds on a steady clock.
  std::function<double()> now;
  std::function<void(const std::string& line)> say;
  // Told with `say`'s two lines: whether the logger came (true) or went.
  std::function<void(bool found)> seen;
  // Told with `say`'s lines on the folder: why it takes no files and how long
  // until it is looked at again, or an empty `problem` once it takes them.
  std::function<void(const std::string& problem, double wait)> folderSeen;
};

// Where the watch looks and saves, and its pace.
struct WatchPlan {
  std::string address;  // the logger's
  std::string folder;   // where sessions go
  double interval = 3.0;
  RetryWaits waits;
};

// Looks for the logger (a sighting) every `plan.interval` seconds until
// `pause` says stop.
// Saves the new sessions the first time the logger is found and again each
// time it is found after it was away; a run that the link broke off is tried
// again at the next look that finds the logger. A folder that takes no files
// ends the run, and no run starts until the folder's growing wait has passed;
// a session passed over waits the same way, on its own, before a run tries it
// again. One line when the logger comes and one when it goes, one when the
// folder stops taking files or fails otherwise than before and one when it
// takes them again; the save run speaks for itself.
void watchLogger(const WatchSteps& steps, const WatchPlan& plan);

}  // namespace vellastra
