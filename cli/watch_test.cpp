#include "cli/watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <utility>

namespace vellastra {
namespace {

SaveRun wentThrough(std::vector<std::string> failed = {}) {
  return {SaveRun::Ending::wentThrough, {}, std::move(failed)};
}
SaveRun linkFailed() { return {SaveRun::Ending::linkFailed, {}, {}}; }
SaveRun folderFailed(std::string problem) {
  return {SaveRun::Ending::folderFailed, std::move(problem), {}};
}

// Plays the looks and save runs of a script on a clock that only the pauses
// move, and writes down what the watch did and when.
struct Script {
  Script(std::deque<bool> scriptedLooks, std::deque<SaveRun> scriptedRuns)
      : looks(std::move(scriptedLooks)), saveRuns(std::move(scriptedRuns)) {}

  std::deque<bool> looks;        // one per look; the watch stops when they run out
  std::deque<SaveRun> saveRuns;  // outcomes of the save runs, in order; then all go through
  // The sessions the folder lacks; a run that goes through saves those it
  // tries and that do not fail.
  std::vector<std::string> listed = {"a_0001.xrz", "a_0002.xrz"};
  bool timed = false;  // events carry the clock
  std::vector<std::string> events;
  std::vector<double> pauses;
  double clock = 0;

  void event(const std::string& text) {
    events.push_back(timed ? "t=" + std::to_string(static_cast<int>(clock)) + " " + text : text);
  }

  WatchSteps steps() {
    WatchSteps steps;
    steps.sightLogger = [this] {
      const bool found = looks.front();
      looks.pop_front();
      if (!timed) event(found ? "look: found" : "look: away");
      return found;
    };
    steps.saveNew = [this](const std::function<bool(const std::string&)>& due) {
      SaveRun run = saveRuns.empty() ? wentThrough() : saveRuns.front();
      if (!saveRuns.empty()) saveRuns.pop_front();
      std::string tried;
      std::vector<std::string> left;
      for (const std::string& name : listed) {
        const bool failed =
            std::find(run.failed.begin(), run.failed.end(), name) != run.failed.end();
        const bool saved = due(name) && run.ending == SaveRun::Ending::wentThrough && !failed;
        if (due(name)) tried += " " + name;
        if (!saved) left.push_back(name);
      }
      listed = left;
      const char* ending = run.ending == SaveRun::Ending::wentThrough  ? "save"
                           : run.ending == SaveRun::Ending::linkFailed ? "save failed"
                                                                       : "save: folder failed";
      event(std::string(ending) + (timed ? tried : ""));
      return run;
    };
    steps.pause = [this](double seconds) {
      pauses.push_back(seconds);
      clock += seconds;
      return !looks.empty();
    };
    steps.now = [this] { return clock; };
    steps.say = [this](const std::string& line) { event("say: " + line); };
    return steps;
  }
};

WatchPlan plan(double interval) { return {"10.0.0.1", "/k/MyChron", interval, {5, 20}}; }

TEST(WatchTest, SavesAtTheFirstSightingAndEachReturn) {
  Script script{{true, true, false, false, true, true}, {}};
  watchLogger(script.steps(), plan(0.5));
  EXPECT_EQ(script.events, (std::vector<std::string>{
                               "look: found",
                               "say: MyChron found at 10.0.0.1",
                               "save",
                               "look: found",
                               "look: away",
                               "say: MyChron at 10.0.0.1 is away; waiting for it to come back",
                               "look: away",
                               "look: found",
                               "say: MyChron found at 10.0.0.1",
                               "save",
                               "look: found",
                           }));
  EXPECT_EQ(script.pauses, std::vector<double>(6, 0.5));
}

TEST(WatchTest, ARunTheLinkBrokeOffIsTriedAgainAtTheNextLook) {
  Script script{{true, true, true, true}, {linkFailed(), linkFailed(), wentThrough()}};
  watchLogger(script.steps(), plan(3.0));
  EXPECT_EQ(script.events, (std::vector<std::string>{
                               "look: found",
                               "say: MyChron found at 10.0.0.1",
                               "save failed",
                               "look: found",
                               "save failed",
                               "look: found",
                               "save",
                               "look: found",
                           }));
}

TEST(WatchTest, NothingIsSavedWhileTheLoggerStaysAway) {
  Script script{{false, false, false}, {}};
  watchLogger(script.steps(), plan(3.0));
  EXPECT_EQ(script.events, (std::vector<std::string>{"look: away", "look: away", "look: away"}));
}

// A folder that takes no files is looked at again after 5, 10, 20, 20 s,
// not at every look, and the watch says so when the trouble starts, when it
// changes and when it is over.
TEST(WatchTest, AFolderThatTakesNoFilesIsLookedAtAgainWithAGrowingWait) {
  Script script{std::deque<bool>(60, true),
                {folderFailed("No space left on device"), folderFailed("No space left on device"),
                 folderFailed("Read-only file system"), folderFailed("Read-only file system")}};
  script.timed = true;
  watchLogger(script.steps(), plan(1.0));
  EXPECT_EQ(script.events,
            (std::vector<std::string>{
                "t=0 say: MyChron found at 10.0.0.1",
                "t=0 save: folder failed a_0001.xrz a_0002.xrz",
                "t=0 say: cannot save into /k/MyChron: No space left on device; looking at it "
                "again in 5 s, then at growing waits of up to 20 s",
                "t=5 save: folder failed a_0001.xrz a_0002.xrz",
                "t=15 save: folder failed a_0001.xrz a_0002.xrz",
                "t=15 say: cannot save into /k/MyChron: Read-only file system; looking at it "
                "again in 20 s, then at growing waits of up to 20 s",
                "t=35 save: folder failed a_0001.xrz a_0002.xrz",
                "t=55 save a_0001.xrz a_0002.xrz",
                "t=55 say: /k/MyChron takes files again",
            }));
}

// A session passed over waits on its own: the runs in between hold it back,
// a return of the logger does not cut its wait short, and once it is saved
// it waits no more.
TEST(WatchTest, ASessionThatFailedWaitsBeforeItIsTriedAgain) {
  std::deque<bool> looks(30, true);
  looks[7] = false;  // away at t=7, back at t=8
  Script script{looks, {wentThrough({"a_0002.xrz"}), wentThrough({"a_0002.xrz"})}};
  script.timed = true;
  watchLogger(script.steps(), plan(1.0));
  EXPECT_EQ(script.events, (std::vector<std::string>{
                               "t=0 say: MyChron found at 10.0.0.1",
                               "t=0 save a_0001.xrz a_0002.xrz",
                               "t=5 save a_0002.xrz",  // its wait is over; it fails again
                               "t=7 say: MyChron at 10.0.0.1 is away; waiting for it to come back",
                               "t=8 say: MyChron found at 10.0.0.1",
                               "t=8 save",  // a new visit, in which a_0002 still waits
                               "t=15 save a_0002.xrz",
                           }));
}

TEST(RetryWaitsTest, DoubleUpToTheLongest) {
  const RetryWaits waits{5, 600};
  std::vector<double> seen;
  for (double wait = 0; seen.size() < 10;) seen.push_back(wait = waits.after(wait));
  EXPECT_EQ(seen, (std::vector<double>{5, 10, 20, 40, 80, 160, 320, 600, 600, 600}));
}

}  // namespace
}  // namespace vellastra
