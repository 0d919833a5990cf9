/*
 * Runs whole saves from an in-process simulator into a temporary folder, then checks the files,
 * the tally and the recorded console output. A save passes from the simulator through the client
 * and SessionSaver to observer_, which writes to console_ and so into record_. A test calls
 * startLogger() before it builds its client, as the link settings come from *logger_. The summary
 * test stands apart: it hands made-up tallies to saveSummary() and needs no simulator or folder.
 */
#include "cli/console_save_observer.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "cli/cli_testing.h"
#include "sim/quiet_simulator_testing.h"
#include "sim/session_generator.h"

namespace vellastra::testing {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as empty, so a missing session shows up as a mismatch with
// the bytes expected.
Bytes readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Sorted because a directory is iterated in no specified order. Throws when the folder does not
// exist.
std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class ConsoleSaveTest : public ::testing::Test {
 protected:
  // The process id and test name keep tests that run side by side apart. The folder is removed but
  // not created, so a test that needs it beforehand makes it itself.
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("vellastra-saver-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // files_ is copied before the move: the other way round it would copy from a vector already
  // moved from, and file() would have nothing to find.
  void startLogger(std::vector<sim::SimFile> files, sim::SimOptions options = {}) {
    files_ = files;
    logger_ = sim::startQuietSimulator(std::move(files), std::move(options));
  }

  // Matches the exact spelling, and throws for an unknown name so that a typing slip in a test
  // fails at once.
  const sim::SimFile& file(const std::string& name) const {
    for (const auto& f : files_) {
      if (f.name == name) return f;
    }
    throw std::out_of_range(name);
  }

  fs::path folder_;
  std::vector<sim::SimFile> files_;
  std::unique_ptr<sim::Simulator> logger_;
  // The order of these members matters: console_'s writers point to record_ and observer_ refers
  // to console_, so each is built after what it uses and destroyed before it.
  ConsoleRecord record_;
  Console console_{false, 0, record_.out(), record_.err()};
  ConsoleSaveObserver observer_{console_};
};

TEST_F(ConsoleSaveTest, SavesWhatIsNewOldestFirstAndSkipsWhatFailsOnItsOwn) {
  // The names are out of step with the vector: 9000 bytes become a_0030, 12000 a_0010 and 15000
  // a_0020. A run in vector order would save a_0030 first and fail the check on tally.saved.
  auto files = sim::generateSessions(3, 11, {9000, 12000, 15000});
  files[0].name = "a_0030.xrz";
  files[1].name = "a_0010.xrz";
  files[2].name = "a_0020.xrz";
  // Gets a name but no bytes. Its number lies between sessions that can be saved, which shows that
  // the run goes on after the skip.
  sim::SimFile empty;
  empty.name = "a_0015.xrz";
  files.push_back(empty);
  startLogger(files);
  fs::create_directories(folder_);
  SessionFolder(folder_).save(file("a_0020.xrz").bytes, "a_0020.xrz");  // saved before

  MyChron client(simLogger(*logger_));
  SessionSaver saver(client, SessionFolder(folder_), observer_);
  const SaveTally tally = saver.saveNew();

  EXPECT_EQ(tally.saved, (std::vector<fs::path>{folder_ / "a_0010.xrz", folder_ / "a_0030.xrz"}));
  EXPECT_EQ(tally.alreadyThere, 1);
  EXPECT_EQ(
      tally.passedOver,
      (std::vector<PassedOver>{{"a_0015.xrz", "The MyChron sent an empty file for a_0015.xrz."}}));
  for (const char* name : {"a_0010.xrz", "a_0020.xrz", "a_0030.xrz"}) {
    EXPECT_EQ(readFile(folder_ / name), file(name).bytes) << name;
  }
  EXPECT_EQ(namesIn(folder_), (std::vector<std::string>{"a_0010.xrz", "a_0020.xrz", "a_0030.xrz"}));
  // Saved sessions are the results; a skip goes with the errors.
  const std::vector<std::string> outcomes = {
      "out:saved a_0010.xrz (12 KB) to " + (folder_ / "a_0010.xrz").string() + "\n",
      "err:skipped a_0015.xrz: The MyChron sent an empty file for a_0015.xrz.\n",
      "out:saved a_0030.xrz (9 KB) to " + (folder_ / "a_0030.xrz").string() + "\n",
  };
  std::vector<std::string> seen;
  for (const std::string& write : record_.writes()) {
    // "out" and "err" are three characters long, so a match at 3 means that the text itself begins
    // with the word. Other writes, such as progress, are not compared.
    if (write.find(":saved ") == 3 || write.find(":skipped ") == 3) seen.push_back(write);
  }
  EXPECT_EQ(seen, outcomes);
  EXPECT_EQ(saveSummary(tally, folder_),
            "Saved 2 new sessions to " + folder_.string() + ". 1 session could not be saved.");
}

TEST_F(ConsoleSaveTest, DownloadsNamedSessionsWithoutEverOverwriting) {
  startLogger(sim::generateSessions(2, 12, {9000, 12000}));
  MyChron client(simLogger(*logger_));
  SessionSaver saver(client, SessionFolder(folder_), observer_);

  // One request, three cases: a name in another letter case, which is saved under the logger's
  // spelling; a name the logger lacks, which is passed over without ending the run; and an exact
  // one. The saved files follow the order of the request.
  const SaveTally first = saver.download({"A_0002.XRZ", "z_0009.xrz", "a_0001.xrz"});
  EXPECT_EQ(first.saved, (std::vector<fs::path>{folder_ / "a_0002.xrz", folder_ / "a_0001.xrz"}));
  ASSERT_EQ(first.passedOver.size(), 1u);
  EXPECT_EQ(first.passedOver[0].name, "z_0009.xrz");

  // Asking for a session by name fetches it again even if the same bytes are there, where
  // saveNew() counts it as already there. The copy gets a number and the first file stays as it
  // was.
  const SaveTally second = saver.download({"a_0001.xrz"});
  EXPECT_EQ(second.saved, std::vector<fs::path>{folder_ / "a_0001 (2).xrz"});
  EXPECT_EQ(readFile(folder_ / "a_0001.xrz"), file("a_0001.xrz").bytes);
  EXPECT_EQ(readFile(folder_ / "a_0001 (2).xrz"), file("a_0001.xrz").bytes);
  EXPECT_EQ(namesIn(folder_),
            (std::vector<std::string>{"a_0001 (2).xrz", "a_0001.xrz", "a_0002.xrz"}));
}

TEST_F(ConsoleSaveTest, ALinkFailureEndsTheRunAndKeepsWhatWasSaved) {
  sim::SimOptions options;
  // The count runs on across files: the first 9000 bytes fit within 12000, while two files need
  // 18000.
  options.dropAfterBytes = 12000;  // part way through the second file
  startLogger(sim::generateSessions(3, 13, {9000, 9000, 9000}), options);
  LinkConfig config = simLogger(*logger_);
  // Further attempts could get past the drop, and the failure would not come out of saveNew().
  config.attempts = 1;
  MyChron client(config);
  SessionSaver saver(client, SessionFolder(folder_), observer_);
  try {
    saver.saveNew();
    ADD_FAILURE() << "the broken link went unnoticed";
  } catch (const DeviceError& error) {
    EXPECT_EQ(error.kind(), DeviceError::Case::dropped) << error.description();
  }
  // The whole listing is compared, so a partial second file left behind would fail the test too.
  EXPECT_EQ(namesIn(folder_), std::vector<std::string>{"a_0001.xrz"});
  EXPECT_EQ(readFile(folder_ / "a_0001.xrz"), file("a_0001.xrz").bytes);
}

TEST(SaveSummaryTest, SaysWhatTheRunDid) {
  const fs::path folder = "/home/kart/MyChron";
  // The listed size comes before the one that arrived: 40000 / 1024 is about 39, hence "the list
  // said 39 KB", and 100 bytes arrived. Below, 3 << 20 is 3145728 bytes, shown as 3.0 MB.
  const SizeDisagreement shorter{"a_0001.xrz", 40000, 100};
  const SizeDisagreement longer{"a_0002.xrz", 2000, 3 << 20};
  struct Case {
    std::size_t saved;
    std::int64_t alreadyThere;
    std::size_t passedOver;
    std::size_t heldBack;
    std::vector<SizeDisagreement> sizes;
    std::string text;
  };
  const std::vector<Case> cases = {
      {0, 0, 0, 0, {}, "The MyChron has no sessions."},
      {0, 4, 0, 0, {}, "Nothing new: every session is already in /home/kart/MyChron."},
      {1, 4, 0, 0, {}, "Saved 1 new session to /home/kart/MyChron."},
      {0, 4, 2, 0, {}, "Nothing saved. 2 sessions could not be saved."},
      {0, 4, 0, 1, {}, "Nothing saved. 1 session waits to be tried again."},
      {1,
       0,
       1,
       2,
       {},
       "Saved 1 new session to /home/kart/MyChron. 1 session could not be saved. 2 sessions "
       "wait to be tried again."},
      {1,
       0,
       0,
       0,
       {shorter},
       "Saved 1 new session to /home/kart/MyChron. a_0001.xrz: 100 B arrived, the list said 39 "
       "KB."},
      {2,
       0,
       0,
       0,
       {shorter, longer},
       "Saved 2 new sessions to /home/kart/MyChron. 2 sessions arrived with another size than "
       "the list said: a_0001.xrz: 100 B arrived, the list said 39 KB; a_0002.xrz: 3.0 MB "
       "arrived, the list said 2 KB."},
  };
  for (const auto& c : cases) {
    SaveTally tally;
    // Copies of one entry will do, as the summary uses only the length of these lists. The size
    // disagreements are quoted in the text and so have to be real ones.
    tally.saved.assign(c.saved, folder / "a.xrz");
    tally.alreadyThere = c.alreadyThere;
    tally.passedOver.assign(c.passedOver, PassedOver{"b.xrz", "why"});
    tally.heldBack.assign(c.heldBack, "c.xrz");
    tally.sizeDisagreements = c.sizes;
    EXPECT_EQ(saveSummary(tally, folder), c.text);
  }
}

}  // namespace
}  // namespace vellastra::testing
