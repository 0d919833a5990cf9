#include "cli/watch.h"

#include <gtest/gtest.h>

#include <deque>

namespace vellastra {
namespace {

// Plays the looks and save runs of a script and writes down what the watch did.
struct Script {
  std::deque<bool> looks;     // one per look; the watch stops when they run out
  std::deque<bool> saveRuns;  // results of the save runs, in order
  std::vector<std::string> events;
  std::vector<double> pauses;

  WatchSteps steps() {
    WatchSteps steps;
    steps.sightLogger = [this] {
      const bool found = looks.front();
      looks.pop_front();
      events.push_back(found ? "look: found" : "look: away");
      return found;
    };
    steps.saveNew = [this] {
      const bool completed = saveRuns.empty() || saveRuns.front();
      if (!saveRuns.empty()) saveRuns.pop_front();
      events.push_back(completed ? "save" : "save failed");
      return completed;
    };
    steps.pause = [this](double seconds) {
      pauses.push_back(seconds);
      return !looks.empty();
    };
    steps.say = [this](const std::string& line) { events.push_back("say: " + line); };
    return steps;
  }
};

TEST(WatchTest, SavesAtTheFirstSightingAndEachReturn) {
  Script script{{true, true, false, false, true, true}, {}, {}, {}};
  watchLogger(script.steps(), 0.5, "10.0.0.1");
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

TEST(WatchTest, ARunThatDidNotGoThroughIsTriedAgainAtTheNextLook) {
  Script script{{true, true, true, true}, {false, false, true}, {}, {}};
  watchLogger(script.steps(), 3.0, "10.0.0.1");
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
  Script script{{false, false, false}, {}, {}, {}};
  watchLogger(script.steps(), 3.0, "10.0.0.1");
  EXPECT_EQ(script.events, (std::vector<std::string>{"look: away", "look: away", "look: away"}));
}

}  // namespace
}  // namespace vellastra
