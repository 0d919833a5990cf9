/*
 * Runs the save and check jobs against a simulated logger on the local machine and compares files
 * on disk, result values, gate notes and log lines. The fixture points HOME at a scratch folder,
 * so that the standard session folder lies inside it, and restores the environment afterwards. A
 * typical test prepares the simulated files, calls startLogger(), runs a job and reads the outcome
 * through lastNote(). Settings that config() reads, such as attempts_, have to be changed before
 * startLogger(), which builds the gate from them. The last test goes through LinkController and a
 * main loop turned by hand.
 */
#include "app/jobs.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "app/link_controller.h"
#include "app/manual_main_loop_testing.h"
#include "core/base/log.h"
#include "core/base/translation_testing.h"
#include "sim/quiet_simulator_testing.h"
#include "sim/session_generator.h"
#include "sim/simulator.h"

namespace vellastra {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as empty bytes, so a comparison with real content fails
// without a separate check for existence.
Bytes readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The parent folder has to exist: the stream does not create it, and a failed open is not reported
// here.
void writeFile(const fs::path& path, ByteView bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// A simulated logger, the gate to it and an empty folder.
class JobsTest : public ::testing::Test {
 protected:
  // The order counts. `files` is copied before it is moved away, and logger_ is set before
  // config() asks it for its ports. A second call in the same test replaces both the logger and
  // the gate, which also clears the last note.
  void startLogger(std::vector<sim::SimFile> files, sim::SimOptions options = {}) {
    files_ = files;
    logger_ = sim::startQuietSimulator(std::move(files), std::move(options));
    gate_ = std::make_shared<LoggerGate>(config());
  }

  LinkConfig config() const {
    LinkConfig config;
    config.deviceHost = "127.0.0.1";
    // Without a simulated logger both ports are 1, which gives a test an address where no logger
    // answers.
    config.tcpPort = logger_ ? logger_->tcpPort() : 1;
    config.keepalivePort = logger_ ? logger_->udpPort() : 1;
    config.overridden = true;
    config.frameTimeout = 3;
    config.connectTimeout = 2;
    config.retryDelay = 0.01;
    // Room for a reconnect that comes before the logger has seen the last
    // connection close, and is refused.
    config.attempts = attempts_;
    return config;
  }

  std::int64_t attempts_ = 3;

  std::string lastNote() const {
    auto last = gate_->snapshot().last;
    return last ? last->text : "";
  }
  // value() throws when there is no note, so a test that expects one fails here instead of reading
  // a default.
  bool lastNoteFailed() const { return gate_->snapshot().last.value().failed; }

  // Holds the logger from another thread until the returned function is called.
  std::function<void()> holdLogger() {
    // The promises are shared because the thread and the returned function both outlive this call.
    // A std::function also needs captures that can be copied, and a promise can only be moved.
    auto held = std::make_shared<std::promise<void>>();
    auto release = std::make_shared<std::promise<void>>();
    holder_ = std::thread([this, held, release] {
      gate_->withLogger({}, 5.0, [&](const std::shared_ptr<MyChron>&) {
        held->set_value();
        // Bounded, so that a test that fails before the release still ends.
        release->get_future().wait_for(std::chrono::seconds(30));
        return true;
      });
    });
    // Waiting here makes sure that the other thread has the logger before the test goes on;
    // otherwise the job under test could get it first.
    EXPECT_EQ(held->get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the other use never got the logger";
    // To be called once at most: a second set_value() on the same promise would throw.
    return [this, release] {
      release->set_value();
      holder_.join();
    };
  }

  static std::vector<sim::SimFile> sessions(std::size_t count) {
    return sim::generateSessions(count, 7, {20000, 30000, 41000});
  }

  // The scratch folder is the home directory, so that folder_ is the standard folder.
  void SetUp() override {
    // The old values are copied into strings at once, since the pointer from getenv() may be
    // invalid after setenv().
    if (const char* home = std::getenv("HOME")) savedHome_ = home;
    if (const char* config = std::getenv("XDG_CONFIG_HOME")) savedConfigHome_ = config;
    ::setenv("HOME", folderPath_.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
  }

  void TearDown() override {
    // A test that ended early may not have released the logger. Destroying a thread that can still
    // be joined would terminate the program, so it is joined here, which can take as long as the
    // holder's 30 seconds.
    if (holder_.joinable()) holder_.join();
    if (savedHome_) {
      ::setenv("HOME", savedHome_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
    // No else branch is needed: SetUp() has already removed the variable, so one that was unset
    // before stays unset.
    if (savedConfigHome_) ::setenv("XDG_CONFIG_HOME", savedConfigHome_->c_str(), 1);
    fs::remove_all(folderPath_);
  }

  // Process id and test name keep test programs that run at the same time out of each other's
  // folders.
  fs::path folderPath_ =
      fs::temp_directory_path() / ("vellastra-jobs-" + std::to_string(::getpid()) + "-" +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
  // Built from folderPath_, so it has to be declared after it. The folder is not created here;
  // tests that put files into it beforehand make it themselves.
  SessionFolder folder_{folderPath_ / "Downloads" / "MyChron"};
  std::optional<std::string> savedHome_;
  std::optional<std::string> savedConfigHome_;
  std::vector<sim::SimFile> files_;
  std::unique_ptr<sim::Simulator> logger_;
  std::shared_ptr<LoggerGate> gate_;
  std::thread holder_;
};

TEST_F(JobsTest, NotesNameTheStandardFolderInItsOwnWordsAndAnyOtherByItsPath) {
  EXPECT_EQ(folderWords(folder_.url()), "Downloads > MyChron");
  // Appending an empty name adds a trailing slash, and the next path has a "." in the middle. Both
  // must come out as the standard folder, which plain string equality would miss.
  EXPECT_EQ(folderWords(folder_.url() / ""), "Downloads > MyChron");
  EXPECT_EQ(folderWords(folderPath_ / "Downloads" / "." / "MyChron"), "Downloads > MyChron");
  EXPECT_EQ(folderWords("/media/kart/MyChron"), "/media/kart/MyChron");
}

// A desktop in French keeps its downloads in ~/Téléchargements: that is the
// standard folder then, and ~/Downloads/MyChron is just another folder.
TEST_F(JobsTest, TheStandardFolderIsInTheUsersDownloadFolder) {
  fs::create_directories(folderPath_ / ".config");
  // The stream is a temporary, so the file is closed and complete at the end of this statement,
  // before folderWords() looks for the download folder. It is found under ~/.config because
  // SetUp() removed XDG_CONFIG_HOME.
  std::ofstream(folderPath_ / ".config" / "user-dirs.dirs")
      << "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n";
  EXPECT_EQ(folderWords(folderPath_ / "Téléchargements" / "MyChron"), "Téléchargements > MyChron");
  EXPECT_EQ(folderWords(folder_.url()), folder_.url().string());
}

// A folder given on the command line is named in the notes as it is.
TEST_F(JobsTest, SavingElsewhereNamesThatFolder) {
  startLogger(sessions(2));
  const SessionFolder elsewhere(folderPath_ / "kart");
  SaveResult result = saveNewSessions(*gate_, elsewhere);
  ASSERT_EQ(result.kind, SaveResult::Case::saved) << result.message;
  EXPECT_EQ(lastNote(), "Saved 2 new sessions to " + elsewhere.url().string() + ".");
  // The same folder again: both sessions are there now, so the note changes from a count to
  // "Nothing new".
  result = saveNewSessions(*gate_, elsewhere);
  EXPECT_EQ(lastNote(),
            "Nothing new: every session is already in " + elsewhere.url().string() + ".");
}

// A session the logger cannot send (here an empty file) is passed over with a
// line that says so; the sessions after it are still saved.
TEST_F(JobsTest, ASessionThatFailsOnItsOwnDoesNotHoldUpTheOthers) {
  auto files = sim::generateSessions(3, 7, {5000, 5000, 6000});
  files[0].bytes.clear();
  startLogger(files);
  LogCapture log;
  const std::string why = "The MyChron sent an empty file for a_0001.xrz.";

  SaveResult result = saveNewSessions(*gate_, folder_);
  // A session that fails on its own leaves the kind at `saved`; the trouble shows in passedOver
  // and in the note's failed flag.
  ASSERT_EQ(result.kind, SaveResult::Case::saved) << result.message;
  EXPECT_EQ(result.files,
            (std::vector<fs::path>{folder_.url() / "a_0002.xrz", folder_.url() / "a_0003.xrz"}));
  EXPECT_EQ(result.passedOver, (std::vector<PassedOver>{{"a_0001.xrz", why}}));
  EXPECT_FALSE(fs::exists(folder_.url() / "a_0001.xrz"));
  EXPECT_EQ(lastNote(),
            "Saved 2 new sessions to Downloads > MyChron. Could not save a_0001.xrz: " + why);
  EXPECT_TRUE(lastNoteFailed());
  EXPECT_TRUE(log.contains("[app] WARNING: save new sessions: passed over a_0001.xrz: " + why));

  // The next run tries it again, and has nothing else to save.
  result = saveNewSessions(*gate_, folder_);
  EXPECT_TRUE(result.files.empty());
  // The two sessions saved by the first run count as skipped, and the empty one does not. With no
  // new file, the note leaves out the sentence about saving altogether.
  EXPECT_EQ(result.skipped, 2);
  EXPECT_EQ(lastNote(), "Could not save a_0001.xrz: " + why);
}

TEST_F(JobsTest, SeveralSessionsPassedOverAreNamedTogether) {
  auto files = sim::generateSessions(3, 7, {5000});
  // The first and the last of three are emptied, so the one saved lies between two that are passed
  // over, and the note has to gather names that are not neighbours.
  files[0].bytes.clear();
  files[2].bytes.clear();
  startLogger(files);
  saveNewSessions(*gate_, folder_);
  EXPECT_EQ(lastNote(),
            "Saved 1 new session to Downloads > MyChron. Could not save 2 sessions: "
            "a_0001.xrz, a_0003.xrz.");
}

TEST_F(JobsTest, SavesNewSessionsInAscendingSequence) {
  auto files = sessions(4);
  // The logger lists them out of order; a_0002 is saved already.
  startLogger({files[2], files[0], files[3], files[1]});
  fs::create_directories(folder_.url());
  writeFile(folder_.url() / files[1].name, files[1].bytes);

  SaveResult result = saveNewSessions(*gate_, folder_);
  ASSERT_EQ(result.kind, SaveResult::Case::saved) << result.message;
  EXPECT_EQ(result.folder, folder_.url());
  EXPECT_EQ(result.files,
            (std::vector<fs::path>{folder_.url() / "a_0001.xrz", folder_.url() / "a_0003.xrz",
                                   folder_.url() / "a_0004.xrz"}));
  EXPECT_EQ(result.skipped, 1);
  for (const auto& file : files) EXPECT_EQ(readFile(folder_.url() / file.name), file.bytes);
  EXPECT_EQ(lastNote(), "Saved 3 new sessions to Downloads > MyChron.");
  EXPECT_FALSE(lastNoteFailed());
  // The logger has to be given back by the time the job returns.
  EXPECT_FALSE(gate_->snapshot().busy);
}

TEST_F(JobsTest, ExistingFileOfAnotherSizeIsKeptAndTheSessionSavedBesideIt) {
  auto files = sessions(1);
  startLogger(files);
  fs::create_directories(folder_.url());
  // The first 1000 bytes of the session stand in for a copy that was cut short. The name is taken
  // but the content differs, so the session goes to "a_0001 (2).xrz" and the short file keeps its
  // bytes.
  Bytes truncated(files[0].bytes.begin(), files[0].bytes.begin() + 1000);
  writeFile(folder_.url() / "a_0001.xrz", truncated);

  SaveResult result = saveNewSessions(*gate_, folder_);
  ASSERT_EQ(result.kind, SaveResult::Case::saved) << result.message;
  EXPECT_EQ(result.files, std::vector<fs::path>{folder_.url() / "a_0001 (2).xrz"});
  EXPECT_EQ(readFile(folder_.url() / "a_0001.xrz"), truncated);
  EXPECT_EQ(readFile(folder_.url() / "a_0001 (2).xrz"), files[0].bytes);
}

TEST_F(JobsTest, NothingToSave) {
  struct Case {
    std::size_t sessions;
    bool allPresent;
    std::int64_t skipped;
    std::string note;
  };
  const std::vector<Case> cases = {
      {0, false, 0, "The MyChron has no sessions."},
      {3, true, 3, "Nothing new: every session is already in Downloads > MyChron."},
  };
  // Each round starts a new logger and gate, so a note from the round before cannot satisfy the
  // check. An empty list and a complete folder both save nothing, yet they are told apart in the
  // note.
  for (const auto& c : cases) {
    startLogger(sessions(c.sessions));
    fs::create_directories(folder_.url());
    if (c.allPresent) {
      for (const auto& file : files_) writeFile(folder_.url() / file.name, file.bytes);
    }
    SaveResult result = saveNewSessions(*gate_, folder_);
    EXPECT_EQ(result.kind, SaveResult::Case::saved) << result.message;
    EXPECT_TRUE(result.files.empty());
    EXPECT_EQ(result.skipped, c.skipped);
    EXPECT_EQ(lastNote(), c.note);
    EXPECT_FALSE(lastNoteFailed());
  }
}

TEST_F(JobsTest, FailedDownloadKeepsWhatWasSaved) {
  auto files = sessions(2);
  sim::SimOptions options;
  // The connection drops before the second file's first reply is whole, and
  // nothing retries.
  options.dropAfterBytes = static_cast<std::int64_t>(files[0].bytes.size()) + 1;
  // Set before startLogger(), because the gate takes its configuration there. With more attempts a
  // reconnect could rescue the second file.
  attempts_ = 1;
  startLogger(files, options);
  LogCapture log;

  SaveResult result = saveNewSessions(*gate_, folder_);
  ASSERT_EQ(result.kind, SaveResult::Case::failed);
  EXPECT_EQ(result.files, std::vector<fs::path>{folder_.url() / "a_0001.xrz"});
  EXPECT_FALSE(result.message.empty());
  EXPECT_EQ(readFile(folder_.url() / "a_0001.xrz"), files[0].bytes);
  EXPECT_FALSE(fs::exists(folder_.url() / "a_0002.xrz"));
  // The reason comes first and the count of files kept after it, as saveFailed() joins them.
  EXPECT_EQ(lastNote(),
            "Save stopped: " + result.message + " Saved 1 new session to Downloads > MyChron.");
  EXPECT_TRUE(lastNoteFailed());
  EXPECT_TRUE(log.contains("[app] WARNING: save new sessions: " + result.message));
}

// The tray's note speaks the user's language; the log stays English.
TEST_F(JobsTest, AFailedDownloadIsNotedInTheUsersLanguageAndLoggedInEnglish) {
  auto files = sessions(1);
  sim::SimOptions options;
  options.dropAfterBytes = 1;
  attempts_ = 1;
  startLogger(files, options);
  LogCapture log;
  speakForTesting("it");

  SaveResult result = saveNewSessions(*gate_, folder_);
  // The language goes back before the first assertion. ASSERT_EQ leaves the test at once when it
  // fails, and later tests would then run in Italian.
  speakForTesting("C");
  ASSERT_EQ(result.kind, SaveResult::Case::failed);
  EXPECT_TRUE(lastNote().starts_with("Salvataggio interrotto: Il MyChron ha chiuso la connessione"))
      << lastNote();
  EXPECT_TRUE(log.contains("[app] WARNING: save new sessions: The MyChron closed the connection"))
      << testing::PrintToString(log.lines());
}

TEST_F(JobsTest, FolderThatCannotBeCreated) {
  startLogger(sessions(1));
  fs::create_directories(folderPath_);
  writeFile(folderPath_ / "file", asBytes("not a folder"));
  LogCapture log;

  // "file" is a regular file, so no folder can be made below it. createFolder() fails before the
  // logger is asked for, and the system's reason ends the message.
  SaveResult result = saveNewSessions(*gate_, SessionFolder(folderPath_ / "file" / "MyChron"));
  ASSERT_EQ(result.kind, SaveResult::Case::failed);
  EXPECT_TRUE(result.files.empty());
  EXPECT_EQ(result.message, "Could not create the folder " +
                                (folderPath_ / "file" / "MyChron").string() + ": Not a directory.");
  EXPECT_EQ(lastNote(), "Save stopped: " + result.message);
  EXPECT_TRUE(log.contains("[app] WARNING: save new sessions: "));
}

// A folder that takes no files stops the save before a session is asked for,
// with a sentence that names the session and the folder. Root may write
// anywhere, except in the kernel's folders.
TEST_F(JobsTest, FolderThatTakesNoFiles) {
  if (!fs::is_directory("/sys/kernel")) GTEST_SKIP() << "no /sys/kernel here";
  startLogger(sessions(1));
  // The folder exists, so createFolder() succeeds and the failure comes when the session is about
  // to be written.
  SaveResult result = saveNewSessions(*gate_, SessionFolder("/sys/kernel"));
  ASSERT_EQ(result.kind, SaveResult::Case::failed);
  EXPECT_TRUE(result.message.starts_with("Could not save a_0001.xrz in the folder /sys/kernel: "))
      << result.message;
  EXPECT_EQ(lastNote(), "Save stopped: " + result.message);
  EXPECT_EQ(logger_->fileRequests(), std::vector<std::string>{""});
}

// The log line and the note say when the bytes that arrived were not as
// many as the list said; a later save finds those bytes in the folder and
// adds no copy.
TEST_F(JobsTest, ASizeThatDisagreesIsSaidAndItsCopyNotSavedAgain) {
  sim::SimOptions options;
  // Makes 100 bytes arrive for a session that the list gives as 20 KB.
  options.announcedSize = 100;
  startLogger(sessions(1), options);
  LogCapture log;
  SaveResult first = saveNewSessions(*gate_, folder_);
  ASSERT_EQ(first.kind, SaveResult::Case::saved) << first.message;
  const fs::path saved = folder_.url() / "a_0001.xrz";
  EXPECT_EQ(lastNote(),
            "Saved 1 new session to Downloads > MyChron. a_0001.xrz: 100 B arrived, the list said "
            "20 KB.");
  EXPECT_TRUE(log.contains("[app] saved a_0001.xrz (100 B) to " + saved.string() +
                           " (the list said 20 KB)"));

  SaveResult second = saveNewSessions(*gate_, folder_);
  ASSERT_EQ(second.kind, SaveResult::Case::saved) << second.message;
  // The copy on disk has 100 bytes and the list still says 20 KB, so size alone would call it a
  // different file. The match is by content: the session counts as skipped, and sameBytesThere()
  // writes the log line.
  EXPECT_EQ(second.files, std::vector<fs::path>{});
  EXPECT_EQ(second.skipped, 1);
  EXPECT_EQ(lastNote(), "Nothing new: every session is already in Downloads > MyChron.");
  EXPECT_TRUE(log.contains("[app] a_0001.xrz was saved already: " + saved.string() +
                           " has the same bytes"));
  // One entry in the folder means that no "(2)" copy was added.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_.url()), fs::directory_iterator()), 1);
}

TEST_F(JobsTest, BusyLoggerAfterTheWait) {
  startLogger(sessions(1));
  auto release = holdLogger();
  // The wait of 0.2 is far shorter than the 30 seconds for which the other thread may hold the
  // logger, so the job has to give up.
  SaveResult save = saveNewSessions(*gate_, folder_, 0.2);
  EXPECT_EQ(save.kind, SaveResult::Case::busy);
  EXPECT_EQ(lastNote(), "The MyChron was busy with a download for " + siteHost +
                            ". Try again when it finishes.");
  EXPECT_TRUE(lastNoteFailed());

  // A busy check leaves the note alone, so the one from the busy save must still be there
  // unchanged.
  auto before = gate_->snapshot().last;
  CheckResult check = runConnectionCheck(*gate_, folder_, 0.2);
  EXPECT_EQ(check.kind, CheckResult::Case::busy);
  EXPECT_EQ(gate_->snapshot().last, before);
  release();
}

// One probe with a short wait keeps the check quick, above all where nothing answers.
SightingLimits quickProbe() {
  SightingLimits options;
  options.probeAttempts = 1;
  options.probeWait = 0.3;
  return options;
}

TEST_F(JobsTest, CheckThatPassesWritesItsReport) {
  startLogger(sessions(2));
  CheckResult result = runConnectionCheck(*gate_, folder_, 1.0, quickProbe());
  ASSERT_EQ(result.kind, CheckResult::Case::report) << result.message;
  EXPECT_TRUE(result.passed);
  EXPECT_EQ(result.verdict, "Result: everything Vellastra needs works with this MyChron.");
  // The test has made no folder, so the report's folder has to be created along the way.
  EXPECT_EQ(result.report.parent_path(), folder_.url());
  EXPECT_TRUE(fs::exists(result.report));
  EXPECT_EQ(lastNote(), "Connection check passed.");
  EXPECT_FALSE(lastNoteFailed());
}

TEST_F(JobsTest, CheckThatStopsIsAReportThatDidNotPass) {
  // startLogger() is not called, so logger_ is null and config() falls back to its ports of 1.
  gate_ = std::make_shared<LoggerGate>(config());  // nothing listens on port 1
  CheckResult result = runConnectionCheck(*gate_, folder_, 1.0, quickProbe());
  // A check that stops part way still yields a report. The kind `failed` is kept for one that
  // could not be run or written down.
  ASSERT_EQ(result.kind, CheckResult::Case::report) << result.message;
  EXPECT_FALSE(result.passed);
  EXPECT_EQ(result.verdict,
            "Result: stopped at step 3. The advice under that step says what to try next.");
  // The verdict without its "Result: " prefix, placed after the note's own opening words.
  EXPECT_EQ(
      lastNote(),
      "Connection check: stopped at step 3. The advice under that step says what to try next.");
  EXPECT_TRUE(lastNoteFailed());
}

TEST_F(JobsTest, CheckWhoseReportCannotBeWritten) {
  startLogger(sessions(1));
  fs::create_directories(folderPath_);
  writeFile(folderPath_ / "file", asBytes("not a folder"));
  CheckResult result =
      runConnectionCheck(*gate_, SessionFolder(folderPath_ / "file"), 1.0, quickProbe());
  EXPECT_EQ(result.kind, CheckResult::Case::failed);
  EXPECT_FALSE(result.message.empty());
  EXPECT_EQ(lastNote(), "");
}

TEST_F(JobsTest, VerdictIsTheLastResultLine) {
  // Two matching lines with others after them: the search runs from the end, so the second wins.
  // An empty list and one without a match share the fallback.
  EXPECT_EQ(checkVerdict({"Result: first", "x", "Result: second", "y"}), "Result: second");
  EXPECT_EQ(checkVerdict({"a", "b"}), "Result: see the report.");
  EXPECT_EQ(checkVerdict({}), "Result: see the report.");
}

TEST_F(JobsTest, ControllerJobCompletesOnTheMainThreadThenLooks) {
  startLogger(sessions(2));
  auto loop = std::make_shared<ManualMainLoop>();
  int looks = 0;
  LinkController::Options options;
  // Counts the looks and answers with a fixed sighting, so that the order of callback and look can
  // be checked.
  options.sighting = [&](double) {
    ++looks;
    return DeviceSighting("127.0.0.1", std::nullopt, false, KeepaliveState::answering,
                          std::nullopt);
  };
  options.watchQueue = std::make_shared<InlineExecutor>();
  auto controller = LinkController::create(config(), 0, loop, options);

  std::optional<SaveResult> result;
  auto mainThread = std::this_thread::get_id();
  controller->saveNewSessions(folder_, [&](const SaveResult& r) {
    EXPECT_EQ(std::this_thread::get_id(), mainThread);
    // The callback has to come before the controller looks again, hence a count of 0 here and of 1
    // after the loop.
    EXPECT_EQ(looks, 0);
    result = r;
  });
  // The number of turns is bounded, so a job that never reports makes the next assertion fail
  // instead of hanging the test.
  for (int i = 0; i < 100 && !result; ++i) loop->runNext(std::chrono::milliseconds(100));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->kind, SaveResult::Case::saved) << result->message;
  EXPECT_EQ(result->files.size(), 2u);
  EXPECT_EQ(looks, 1);

  // The note reached the controller's state through the gate's onChange.
  loop->runPending();
  ASSERT_TRUE(controller->state().last);
  EXPECT_EQ(controller->state().last->text, "Saved 2 new sessions to Downloads > MyChron.");
}

}  // namespace
}  // namespace vellastra
