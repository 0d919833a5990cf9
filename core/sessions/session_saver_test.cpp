#include "core/sessions/session_saver.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/quiet_simulator_testing.h"
#include "sim/session_generator.h"
#include "sim/sim_link_testing.h"

namespace vellastra {
namespace {

namespace fs = std::filesystem;

// Every outcome an observer hears, in order; progress left out.
class RecordingObserver : public SaveObserver {
 public:
  std::vector<std::string> events;

  void downloading(const SessionInfo& info) override { events.push_back("down " + info.name); }
  void downloadEnded(const SessionInfo& info) override { events.push_back("end " + info.name); }
  void alreadyThere(const SessionInfo& info, const fs::path& location) override {
    events.push_back("there " + info.name + " " + location.filename().string());
  }
  void saved(const SessionInfo& info, const fs::path& location, std::int64_t bytes) override {
    events.push_back("saved " + info.name + " " + location.filename().string() + " " +
                     std::to_string(bytes));
  }
  void passedOver(const std::string& name, const DeviceError& why) override {
    events.push_back("over " + name + ": " + why.description());
  }
  void stopped(const SessionInfo& info) override { events.push_back("stopped " + info.name); }
};

// The observer hears one outcome per listed session, each download closed
// before its outcome, and the tally counts each session in one place only.
TEST(SessionSaverTest, TellsOneOutcomePerSessionAndTalliesItOnce) {
  auto files = sim::generateSessions(3, 21, {4000, 5000, 6000});
  files[2].bytes.clear();  // a_0003 cannot be sent
  auto logger = sim::startQuietSimulator(files);
  const fs::path folder =
      fs::temp_directory_path() / ("vellastra-session-saver-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  SessionFolder(folder).save(files[0].bytes, "a_0001.xrz");

  MyChron client(sim::quickLinkTo(*logger));
  RecordingObserver observer;
  SaveTally tally;
  SessionSaver(client, SessionFolder(folder), observer).saveNew(tally);
  fs::remove_all(folder);

  EXPECT_EQ(observer.events, (std::vector<std::string>{
                                 "there a_0001.xrz a_0001.xrz",
                                 "down a_0002.xrz",
                                 "end a_0002.xrz",
                                 "saved a_0002.xrz a_0002.xrz 5000",
                                 "down a_0003.xrz",
                                 "end a_0003.xrz",
                                 "over a_0003.xrz: The MyChron sent an empty file for a_0003.xrz.",
                             }));
  EXPECT_EQ(tally.saved, std::vector<fs::path>{folder / "a_0002.xrz"});
  EXPECT_EQ(tally.alreadyThere, 1);
  EXPECT_EQ(
      tally.passedOver,
      (std::vector<PassedOver>{{"a_0003.xrz", "The MyChron sent an empty file for a_0003.xrz."}}));
}

TEST(SavedTextTest, SaysWhatWasSavedAndWhere) {
  EXPECT_EQ(savedText(1, 0), "Saved 1 new session to Downloads > MyChron.");
  EXPECT_EQ(savedText(1, 4), "Saved 1 new session to Downloads > MyChron.");
  EXPECT_EQ(savedText(3, 2), "Saved 3 new sessions to Downloads > MyChron.");
  EXPECT_EQ(savedText(0, 2), "Nothing new: every session is already in Downloads > MyChron.");
  EXPECT_EQ(savedText(0, 0), "The MyChron has no sessions.");
  EXPECT_EQ(savedText(3, 0, "/media/kart"), "Saved 3 new sessions to /media/kart.");
}

TEST(SaveSummaryTest, SaysWhatTheRunDid) {
  const fs::path folder = "/home/kart/MyChron";
  struct Case {
    std::size_t saved;
    std::int64_t alreadyThere;
    std::size_t passedOver;
    std::string text;
  };
  const std::vector<Case> cases = {
      {0, 0, 0, "The MyChron has no sessions."},
      {0, 4, 0, "Nothing new: every session is already in /home/kart/MyChron."},
      {1, 4, 0, "Saved 1 new session to /home/kart/MyChron."},
      {0, 4, 2, "Nothing saved. 2 sessions could not be saved."},
  };
  for (const auto& c : cases) {
    SaveTally tally;
    tally.saved.assign(c.saved, folder / "a.xrz");
    tally.alreadyThere = c.alreadyThere;
    tally.passedOver.assign(c.passedOver, PassedOver{"b.xrz", "why"});
    EXPECT_EQ(saveSummary(tally, folder), c.text);
  }
}

}  // namespace
}  // namespace vellastra
