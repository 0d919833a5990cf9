#include "core/sessions/session_saver.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/base/unique_fd.h"
#include "core/sessions/file_size_limit_testing.h"
#include "sim/quiet_simulator_testing.h"
#include "sim/session_generator.h"
#include "sim/sim_link_testing.h"

namespace vellastra {
namespace {

namespace fs = std::filesystem;

// Every outcome an observer hears, in order; progress left out.
class RecordingObserver : public SaveObserver {
 public:
  // Plain strings, so that a whole run is compared with one expected vector and a wrong order
  // fails as surely as a wrong event.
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
  void sameBytesThere(const SessionInfo& info, const fs::path& location) override {
    events.push_back("same " + info.name + " " + location.filename().string());
  }
  void passedOver(const std::string& name, const DeviceError& why) override {
    events.push_back("over " + name + ": " + why.description());
  }
  void notWritten(const std::string& name, const Sentence& reason) override {
    events.push_back("not written " + name + ": " + reason.english());
  }
  void stopped(const SessionInfo& info) override { events.push_back("stopped " + info.name); }
};

// A scratch folder of its own for each test.
class SaverFolder {
 public:
  // The process id keeps test programs that run at the same time apart, and the test's name keeps
  // the tests of one program apart. The folder is emptied first, since a run that was killed may
  // have left files under a process id that is now used again.
  SaverFolder()
      : path_(fs::temp_directory_path() /
              ("vellastra-session-saver-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~SaverFolder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }
  std::vector<std::string> names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path_))
      names.push_back(entry.path().filename());
    // A directory iterator promises no order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  fs::path path_;
};

// A list that gives no size, or a size other than what arrives, cannot tell
// that a session is saved: each run downloads it again, and finds its bytes
// in the folder instead of saving another copy. A size that disagrees is in
// the tally of the run that saved it.
TEST(SessionSaverTest, BytesThatAreSavedAlreadyAreNotSavedAgain) {
  struct Case {
    const char* what;
    sim::SimOptions options;
    std::vector<SizeDisagreement> sizes;  // of the first run
  };
  sim::SimOptions sizeless;
  sizeless.listWithoutSizes = true;
  sim::SimOptions shortened;
  shortened.announcedSize = 100;  // the logger sends fewer bytes than it lists
  const Case cases[] = {
      {"no size in the list", sizeless, {}},
      {"another size in the list",
       shortened,
       {{"a_0001.xrz", 40000, 100}, {"a_0002.xrz", 5000, 100}}},
  };
  for (const Case& c : cases) {
    // Each case gets a new logger and an empty folder, so the first run has to save both sessions,
    // of 40000 and 5000 bytes. With an announced size of 100, the list says 40000 and 100 bytes
    // arrive, which is the disagreement expected for a_0001.xrz.
    auto logger = sim::startQuietSimulator(sim::generateSessions(2, 22, {40000, 5000}), c.options);
    SaverFolder folder;
    MyChron client(sim::quickLinkTo(*logger));
    RecordingObserver first;
    // The saver is a temporary that is gone at the end of this statement. Its destructor has then
    // cleared the client's callback, and the next saver can set its own on the same client.
    const SaveTally saved = SessionSaver(client, SessionFolder(folder.path()), first).saveNew();
    EXPECT_EQ(saved.saved.size(), 2u) << c.what;
    EXPECT_EQ(saved.sizeDisagreements, c.sizes) << c.what;

    // Two repeats, to show that finding the same bytes changes nothing in the folder that would
    // mislead the run after it.
    for (int run = 0; run < 2; ++run) {
      RecordingObserver again;
      const SaveTally tally = SessionSaver(client, SessionFolder(folder.path()), again).saveNew();
      EXPECT_EQ(tally.saved, std::vector<fs::path>{}) << c.what;
      // Both sessions were downloaded again, yet they count as already there, because the match is
      // found when the file is finished.
      EXPECT_EQ(tally.alreadyThere, 2) << c.what;
      EXPECT_EQ(tally.sizeDisagreements, std::vector<SizeDisagreement>{}) << c.what;
      EXPECT_EQ(again.events, (std::vector<std::string>{
                                  "down a_0001.xrz",
                                  "end a_0001.xrz",
                                  "same a_0001.xrz a_0001.xrz",
                                  "down a_0002.xrz",
                                  "end a_0002.xrz",
                                  "same a_0002.xrz a_0002.xrz",
                              }))
          << c.what;
    }
    // Neither a numbered copy nor a temporary file may be left after the three runs.
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"a_0001.xrz", "a_0002.xrz"})) << c.what;
  }
}

// The names that appear in a folder while one of these lives: files made in
// it or moved into it, a temporary file's drawn letters as "XXXXXX".
class FolderChanges {
 public:
  explicit FolderChanges(const fs::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (!fd_ || ::inotify_add_watch(fd_.get(), folder.c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
      throw std::runtime_error("inotify");
    }
  }
  std::vector<std::string> names() const {
    std::vector<std::string> names;
    alignas(inotify_event) char buffer[1 << 16];
    for (ssize_t n; (n = ::read(fd_.get(), buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        names.push_back(
            std::regex_replace(event->name, std::regex(R"(\.\w{6}\.part$)"), ".XXXXXX.part"));
        at += sizeof(inotify_event) + event->len;
      }
    }
    return names;
  }

 private:
  UniqueFd fd_;
};

// A session that the list cannot show to be saved (no size, or another) is
// compared with the folder's copies before anything is written: on a folder
// too full for it (a file size limit below its size) the run still saves the
// one new session, and only that one gets a temporary file.
TEST(SessionSaverTest, ASessionSavedAlreadyTakesNoRoomWhenTheListCannotShowIt) {
  sim::SimOptions sizeless;
  sizeless.listWithoutSizes = true;
  sim::SimOptions shortened;
  shortened.announcedSize = 100;
  const struct {
    const char* what;
    sim::SimOptions options;
    std::int64_t newBytes;  // as they arrive
  } cases[] = {{"no size in the list", sizeless, 1000},
               {"another size in the list", shortened, 100}};
  for (const auto& c : cases) {
    auto logger =
        sim::startQuietSimulator(sim::generateSessions(3, 29, {40000, 20000, 1000}), c.options);
    SaverFolder folder;
    MyChron client(sim::quickLinkTo(*logger));
    RecordingObserver first;
    const auto allButTheLast = [](const SessionInfo& info) { return info.name != "a_0003.xrz"; };
    SaveTally before;
    SessionSaver(client, SessionFolder(folder.path()), first).saveNew(before, allButTheLast);
    ASSERT_EQ(before.saved.size(), 2u) << c.what;

    const FolderChanges changes(folder.path());
    RecordingObserver observer;
    SaveTally tally;
    {
      testing::FileSizeLimit nearlyFull(2000);
      SessionSaver(client, SessionFolder(folder.path()), observer).saveNew(tally);
    }
    EXPECT_EQ(tally.saved, std::vector<fs::path>{folder.path() / "a_0003.xrz"}) << c.what;
    EXPECT_EQ(tally.alreadyThere, 2) << c.what;
    EXPECT_EQ(observer.events, (std::vector<std::string>{
                                   "down a_0001.xrz",
                                   "end a_0001.xrz",
                                   "same a_0001.xrz a_0001.xrz",
                                   "down a_0002.xrz",
                                   "end a_0002.xrz",
                                   "same a_0002.xrz a_0002.xrz",
                                   "down a_0003.xrz",
                                   "end a_0003.xrz",
                                   "saved a_0003.xrz a_0003.xrz " + std::to_string(c.newBytes),
                               }))
        << c.what;
    EXPECT_EQ(changes.names(), (std::vector<std::string>{"a_0003.xrz.XXXXXX.part", "a_0003.xrz"}))
        << c.what;
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"a_0001.xrz", "a_0002.xrz", "a_0003.xrz"}))
        << c.what;
  }
}

// A run that writes nothing (every session is there by its listed size)
// still removes what crashed saves left: here one of a session saved since,
// room taken for its whole size, and one of a session the logger no longer
// has.
TEST(SessionSaverTest, ARunThatSavesNothingStillClearsWhatCrashedSavesLeft) {
  const auto files = sim::generateSessions(1, 30, {50000});
  auto logger = sim::startQuietSimulator(files);
  SaverFolder folder;
  SessionFolder(folder.path()).save(files[0].bytes, "a_0001.xrz");
  for (const char* leftover : {"a_0001.xrz.Ab3dE6.part", "a_0002.xrz.Xy7zW1.part"}) {
    std::ofstream(folder.path() / leftover) << "half";
    fs::resize_file(folder.path() / leftover, 50000);
  }
  MyChron client(sim::quickLinkTo(*logger));
  RecordingObserver observer;
  const SaveTally tally = SessionSaver(client, SessionFolder(folder.path()), observer).saveNew();
  EXPECT_EQ(tally.alreadyThere, 1);
  EXPECT_EQ(observer.events, std::vector<std::string>{"there a_0001.xrz a_0001.xrz"});
  EXPECT_EQ(folder.names(), std::vector<std::string>{"a_0001.xrz"});
}

// A folder that takes no files, or none of the listed size, ends the run
// before the logger is asked for a session: only the list was requested.
TEST(SessionSaverTest, AFolderThatTakesNoFilesFailsBeforeASessionIsAskedFor) {
  auto logger = sim::startQuietSimulator(sim::generateSessions(1, 23, {50000}));
  struct Case {
    std::string what;
    fs::path folder;
    rlim_t fileSizeLimit;  // 0: none
  };
  SaverFolder scratch;
  // The limit of 1000 bytes is far below the 50000 of the session. The list gives that size, and
  // the saver hands it to the folder when it reserves the file, so the lack of room shows before
  // the download.
  std::vector<Case> cases = {{"too full for the session", scratch.path(), 1000}};
  // This folder exists on Linux alone, so elsewhere the test runs with the first case only.
  if (fs::is_directory("/sys/kernel")) cases.push_back({"read-only", "/sys/kernel", 0});
  for (const Case& c : cases) {
    // The logger serves both cases and keeps its requests, so the count so far marks where those
    // of this case begin.
    const std::size_t before = logger->fileRequests().size();
    MyChron client(sim::quickLinkTo(*logger));
    RecordingObserver observer;
    // An optional, so that the limit can start after the client is set up and end before the
    // checks, and can be left out for the read-only folder.
    std::optional<testing::FileSizeLimit> limit;
    if (c.fileSizeLimit != 0) limit.emplace(c.fileSizeLimit);
    EXPECT_THROW(SessionSaver(client, SessionFolder(c.folder), observer).saveNew(),
                 fs::filesystem_error)
        << c.what;
    limit.reset();
    const auto requests = logger->fileRequests();
    EXPECT_EQ(std::vector<std::string>(requests.begin() + static_cast<std::ptrdiff_t>(before),
                                       requests.end()),
              std::vector<std::string>{""})
        << c.what;
    // The file is reserved before downloading() is called, so the observer has heard nothing when
    // the run ends.
    EXPECT_EQ(observer.events, std::vector<std::string>{}) << c.what;
  }
  // The failed attempt must not leave its temporary file behind either.
  EXPECT_EQ(scratch.names(), std::vector<std::string>{});
}

// The observer hears one outcome per listed session, each download closed
// before its outcome, and the tally counts each session in one place only.
TEST(SessionSaverTest, TellsOneOutcomePerSessionAndTalliesItOnce) {
  // Three sessions for three outcomes: the first is put in the folder beforehand, the second is
  // saved, and the third fails on its own without ending the run.
  auto files = sim::generateSessions(3, 21, {4000, 5000, 6000});
  files[2].bytes.clear();  // a_0003 cannot be sent
  auto logger = sim::startQuietSimulator(files);
  const fs::path folder =
      fs::temp_directory_path() / ("vellastra-session-saver-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  // Saved with its full 4000 bytes, so the size in the list matches and the session is recognised
  // without a download; its events therefore hold no "down" or "end".
  SessionFolder(folder).save(files[0].bytes, "a_0001.xrz");

  MyChron client(sim::quickLinkTo(*logger));
  RecordingObserver observer;
  SaveTally tally;
  SessionSaver(client, SessionFolder(folder), observer).saveNew(tally);
  // The folder can go before the checks, since they compare recorded events and paths and do not
  // read the disk.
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

// Once something is saved, the number already there leaves the text unchanged, as the two cases
// with 1 saved show. All but the last case use the default folder name.
TEST(SavedTextTest, SaysWhatWasSavedAndWhere) {
  EXPECT_EQ(savedText(1, 0), "Saved 1 new session to Downloads > MyChron.");
  EXPECT_EQ(savedText(1, 4), "Saved 1 new session to Downloads > MyChron.");
  EXPECT_EQ(savedText(3, 2), "Saved 3 new sessions to Downloads > MyChron.");
  EXPECT_EQ(savedText(0, 2), "Nothing new: every session is already in Downloads > MyChron.");
  EXPECT_EQ(savedText(0, 0), "The MyChron has no sessions.");
  EXPECT_EQ(savedText(3, 0, "/media/kart"), "Saved 3 new sessions to /media/kart.");
}

// Three states of the listed size are tried in turn: absent, equal to the 100 bytes that arrived,
// and different. The first two must give the same line, and 40960 is 40 * 1024, so the third names
// 40 KB without rounding.
TEST(SaveLinesTest, SaySizesThatDisagreeWithTheList) {
  SessionInfo info{"a_0001.xrz"};
  EXPECT_EQ(savedLine(info, "/k/a_0001.xrz", 100), "saved a_0001.xrz (100 B) to /k/a_0001.xrz");
  info.bytes = 100;
  EXPECT_EQ(savedLine(info, "/k/a_0001.xrz", 100), "saved a_0001.xrz (100 B) to /k/a_0001.xrz");
  info.bytes = 40960;
  EXPECT_EQ(savedLine(info, "/k/a_0001.xrz", 100),
            "saved a_0001.xrz (100 B) to /k/a_0001.xrz (the list said 40 KB)");
  EXPECT_EQ(sizeDisagreementText({"a_0001.xrz", 40960, 100}),
            "a_0001.xrz: 100 B arrived, the list said 40 KB");
}

}  // namespace
}  // namespace vellastra
