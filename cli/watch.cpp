/*
 * Decides when to look for the logger, when to start a save run and what to hold back, while the
 * callbacks in WatchSteps do the actual work. Each look updates whether the logger is present; a
 * run then starts if this visit has none that went through, or if a failed session's wait is over.
 * A folder problem overrides both until its own wait ends. All state lives in watchLogger's
 * locals, so a restart forgets the waits.
 */
#include "cli/watch.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>

#include "core/base/text.h"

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
    // Rounded to the nearest minute: a wait of 80 s reads "1 minute", 160 s "3 minutes".
    const long minutes = std::lround(seconds / 60);
    return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
  }
  const bool whole = seconds == std::floor(seconds);
  return formatFixed(seconds, whole ? 0 : 1) + " s";
}

}  // namespace

double RetryWaits::after(double previous) const {
  // The cap applies after doubling: with the defaults, 320 gives 640, cut to 600.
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
    if (found && !present) steps.say("MyChron found at " + plan.address);
    if (!found && present)
      steps.say("MyChron at " + plan.address + " is away; waiting for it to come back");
    if (found != present && steps.seen) steps.seen(found);
    present = found;
    if (!found) {
      savedThisVisit = false;
      // In a do-while, continue jumps to the condition, so the pause still happens.
      continue;
    }
    const double now = steps.now();
    const bool sessionDue =
        std::any_of(sessionWaits.begin(), sessionWaits.end(),
                    [now](const auto& entry) { return entry.second.until <= now; });
    if (folderProblem ? now < folderWait.until : savedThisVisit && !sessionDue) continue;

    std::set<std::string> tried;
    const SaveRun run = steps.saveNew([&](const std::string& name) {
      const auto wait = sessionWaits.find(name);
      if (wait != sessionWaits.end() && wait->second.until > now) return false;
      tried.insert(name);
      return true;
    });
    // Read again because a run can take long; waits count from its end.
    const double ended = steps.now();
    for (const std::string& name : run.failed) sessionWaits[name].failedAt(ended, plan.waits);
    switch (run.ending) {
      case SaveRun::Ending::wentThrough:
        savedThisVisit = true;
        for (const std::string& name : tried) {
          // Tried and not failed means done with, so a later failure starts from the first wait
          // again.
          if (std::find(run.failed.begin(), run.failed.end(), name) == run.failed.end()) {
            sessionWaits.erase(name);
          }
        }
        if (folderProblem) {
          steps.say(plan.folder + " takes files again");
          if (steps.folderSeen) steps.folderSeen("", 0);
        }
        folderProblem.reset();
        folderWait = {};
        break;
      case SaveRun::Ending::linkFailed: savedThisVisit = false; break;
      case SaveRun::Ending::folderFailed:
        savedThisVisit = false;
        folderWait.failedAt(ended, plan.waits);
        // An empty optional differs from any string, so the first problem is announced; the same
        // one repeated stays silent.
        if (folderProblem != run.folderProblem) {
          steps.say("cannot save into " + plan.folder + ": " + run.folderProblem +
                    "; looking at it again in " + waitWords(folderWait.wait) +
                    ", then at growing waits of up to " + waitWords(plan.waits.longest));
          if (steps.folderSeen) steps.folderSeen(run.folderProblem, folderWait.wait);
        }
        folderProblem = run.folderProblem;
        break;
    }
  } while (steps.pause(plan.interval));
}

}  // namespace vellastra
