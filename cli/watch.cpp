/*
 * Each pass of one loop sights the logger, decides whether a save run is due, and turns the run's
 * ending into the state the next pass starts from. That state is local to the call, so a new watch
 * begins with no waits. One backoff covers the folder as a whole; others, kept by session name,
 * can both trigger a run and filter the sessions inside it.
 */
#include "cli/watch.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>

#include "core/base/text.h"
#include "core/base/translation.h"

namespace vellastra {
namespace {

// A wait that grows with each failure in a row.
struct Backoff {
  double wait = 0;   // the last wait, 0 before the first failure
  double until = 0;  // when the next try is due

  void failedAt(double now, const RetryWaits& waits) {
    wait = waits.after(wait);
    until = now + wait;
  }
};

// "5 s", "0.5 s", "2 minutes", "10 minutes".
std::string waitWords(double seconds) {
  if (seconds >= 60) {
    const long minutes = std::lround(seconds / 60);
    return fillIn(trn("{1} minute", "{1} minutes", static_cast<std::uint64_t>(minutes)),
                  {std::to_string(minutes)});
  }
  const bool whole = seconds == std::floor(seconds);
  return fillIn(tr("{1} s"), {whole ? formatFixed(seconds, 0) : shownDecimal(seconds, 1)});
}

}  // namespace

// With the defaults the waits are 5, 10, 20, 40, 80, 160, 320 and then 600, because 640 is capped.
double RetryWaits::after(double previous) const {
  return std::min(previous > 0 ? previous * 2 : first, longest);
}

void watchLogger(const WatchSteps& steps, const WatchPlan& plan) {
  bool present = false;
  bool savedThisVisit = false;
  std::optional<std::string> folderProblem;
  Backoff folderWait;
  std::map<std::string, Backoff> sessionWaits;
  do {
    const bool found = steps.sightLogger();
    if (found && !present) steps.say(fillIn(tr("MyChron found at {1}"), {plan.address}));
    if (!found && present) {
      steps.say(fillIn(tr("MyChron at {1} is away; waiting for it to come back"), {plan.address}));
    }
    if (found != present && steps.seen) steps.seen(found);
    present = found;
    if (!found) {
      savedThisVisit = false;
      // In a do-while, continue still evaluates the pause below, so skipping a look neither spins
      // nor misses a stop.
      continue;
    }
    const double now = steps.now();
    const bool sessionDue =
        std::any_of(sessionWaits.begin(), sessionWaits.end(),
                    [now](const auto& entry) { return entry.second.until <= now; });
    // A folder problem overrides the session waits. Without one, a visit not yet saved runs at
    // every look, and a saved one only when a session's wait is over.
    if (folderProblem ? now < folderWait.until : savedThisVisit && !sessionDue) continue;

    std::set<std::string> tried;
    const SaveRun run = steps.saveNew([&](const std::string& name) {
      const auto wait = sessionWaits.find(name);
      if (wait != sessionWaits.end() && wait->second.until > now) return false;
      tried.insert(name);
      return true;
    });
    // Read again because the run takes time: waits count from its end, not its start.
    const double ended = steps.now();
    for (const std::string& name : run.failed) sessionWaits[name].failedAt(ended, plan.waits);
    switch (run.ending) {
      case SaveRun::Ending::wentThrough:
        savedThisVisit = true;
        // Sessions the filter turned away are not in `tried`, so they keep their waits.
        for (const std::string& name : tried) {
          if (std::find(run.failed.begin(), run.failed.end(), name) == run.failed.end()) {
            sessionWaits.erase(name);
          }
        }
        if (folderProblem) {
          steps.say(fillIn(tr("{1} takes files again"), {plan.folder}));
          if (steps.folderSeen) steps.folderSeen("", 0);
        }
        folderProblem.reset();
        folderWait = {};
        break;
      case SaveRun::Ending::linkFailed: savedThisVisit = false; break;
      case SaveRun::Ending::folderFailed:
        savedThisVisit = false;
        folderWait.failedAt(ended, plan.waits);
        // The same reason again only lengthens the wait, without another line. An empty optional
        // differs from any string, so the first failure is always told.
        if (folderProblem != run.folderProblem) {
          steps.say(fillIn(tr("cannot save into {1}: {2}; looking at it again in {3}, then at "
                              "growing waits of up to {4}"),
                           {plan.folder, run.folderProblem, waitWords(folderWait.wait),
                            waitWords(plan.waits.longest)}));
          if (steps.folderSeen) steps.folderSeen(run.folderProblem, folderWait.wait);
        }
        folderProblem = run.folderProblem;
        break;
    }
  } while (steps.pause(plan.interval));
}

}  // namespace vellastra
