#include "core/sessions/session_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "core/sessions/file_size_limit_testing.h"

namespace vellastra {
namespace {

namespace fs = std::filesystem;

// Longer than any test runs: a wait that only a stop can end.
constexpr double folderWaitForEver = 1e6;

class SessionFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vellastra-folder-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }

  static void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(root_)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  fs::path root_;
};

TEST_F(SessionFolderTest, ExistingNeedsTheNameAndTheListedSize) {
  write(root_ / "a_1.xrz", "12345");
  SessionFolder folder(root_);
  struct Case {
    const char* name;
    std::optional<std::int64_t> bytes;
    bool saved;
  } cases[] = {
      {"a_1.xrz", 5, true},  {"a_1.xrz", 4, false},    {"a_1.xrz", std::nullopt, false},
      {"b_2.xrz", 5, false}, {"../a_1.xrz", 5, false},
  };
  for (const Case& c : cases) {
    SessionInfo info{c.name};
    info.bytes = c.bytes;
    std::optional<fs::path> found = folder.existing(info);
    EXPECT_EQ(found.has_value(), c.saved) << c.name << " " << c.bytes.value_or(-1);
    if (found) {
      EXPECT_EQ(*found, root_ / c.name);
    }
  }
}

TEST_F(SessionFolderTest, SaveTakesTheFirstFreeNumberedName) {
  write(root_ / "a_0012.xrz", "one");
  write(root_ / "a_0012 (2).xrz", "two");
  SessionFolder folder(root_);

  EXPECT_EQ(folder.save(asBytes("three"), "a_0012.xrz").location, root_ / "a_0012 (3).xrz");
  EXPECT_EQ(folder.save(asBytes("fresh"), "b_1.xrk").location, root_ / "b_1.xrk");

  EXPECT_EQ(entries(),
            (std::set<std::string>{"a_0012.xrz", "a_0012 (2).xrz", "a_0012 (3).xrz", "b_1.xrk"}));
  EXPECT_EQ(read(root_ / "a_0012.xrz"), "one");
  EXPECT_EQ(read(root_ / "a_0012 (2).xrz"), "two");
  EXPECT_EQ(read(root_ / "a_0012 (3).xrz"), "three");
  EXPECT_EQ(read(root_ / "b_1.xrk"), "fresh");
}

TEST_F(SessionFolderTest, ADanglingLinkStillTakesTheName) {
  fs::create_symlink(root_ / "nowhere", root_ / "a_1.xrz");
  EXPECT_EQ(SessionFolder(root_).save(asBytes("x"), "a_1.xrz").location, root_ / "a_1 (2).xrz");
  EXPECT_FALSE(fs::exists(root_ / "nowhere"));
}

// A ".part" left behind may share its file with another one; clearing it
// away must not reach through it.
TEST_F(SessionFolderTest, AnEarlierPartFileIsRemovedNotWrittenThrough) {
  write(root_ / "keep.xrz", "precious");
  fs::create_hard_link(root_ / "keep.xrz", root_ / "a_1.xrz.part");
  fs::create_symlink(root_ / "keep.xrz", root_ / "b_2.xrz.part");
  SessionFolder folder(root_);

  folder.save(asBytes("new a"), "a_1.xrz");
  folder.save(asBytes("new b"), "b_2.xrz");

  EXPECT_EQ(read(root_ / "keep.xrz"), "precious");
  EXPECT_EQ(read(root_ / "a_1.xrz"), "new a");
  EXPECT_EQ(read(root_ / "b_2.xrz"), "new b");
  EXPECT_EQ(entries(), (std::set<std::string>{"keep.xrz", "a_1.xrz", "b_2.xrz"}));
}

// A writer that takes the chosen name between the choice and the move (one
// that does not lock the folder) is never overwritten: the save takes the
// next name, or is that writer's copy when the bytes are the same.
TEST_F(SessionFolderTest, ANameTakenBeforeTheMoveIsNotOverwritten) {
  SessionFolder folder(root_);
  for (const std::string intruder : {"intruder", "ours"}) {
    fs::remove_all(root_);
    fs::create_directory(root_);
    PendingSave pending = folder.begin("a_1.xrz");
    pending.beforeMove = [&](const fs::path& target) {
      if (!fs::exists(root_ / "a_1.xrz")) write(target, intruder);
    };
    const SavedFile saved = pending.finish(asBytes("ours"));
    EXPECT_EQ(read(root_ / "a_1.xrz"), intruder);
    if (intruder == "ours") {
      EXPECT_EQ(saved, (SavedFile{root_ / "a_1.xrz", true}));
      EXPECT_EQ(entries(), (std::set<std::string>{"a_1.xrz"}));
    } else {
      EXPECT_EQ(saved, (SavedFile{root_ / "a_1 (2).xrz", false}));
      EXPECT_EQ(read(root_ / "a_1 (2).xrz"), "ours");
      EXPECT_EQ(entries(), (std::set<std::string>{"a_1.xrz", "a_1 (2).xrz"}));
    }
  }
}

// From its compare to its move a save holds the folder: another save that
// comes to its own compare meanwhile waits, and with no time to wait gives up
// rather than take the name the first one chose.
TEST_F(SessionFolderTest, ASaveHoldsTheFolderFromItsCompareToItsMove) {
  SessionFolder folder(root_);
  PendingSave first = folder.begin("a_1.xrz");
  PendingSave second = folder.begin("a_1.xrz");
  std::optional<SavedFile> secondSaved;
  bool secondBusy = false;
  first.beforeMove = [&](const fs::path&) {
    try {
      secondSaved = second.finish(asBytes("second"), SameBytes::areTheCopy, FolderWait{0, {}});
    } catch (const FolderBusy&) {
      secondBusy = true;
    }
  };
  const SavedFile saved = first.finish(asBytes("first"));
  EXPECT_TRUE(secondBusy) << "the second save went ahead to "
                          << (secondSaved ? secondSaved->location.string() : "nowhere");
  EXPECT_EQ(saved, (SavedFile{root_ / "a_1.xrz", false}));
  EXPECT_EQ(read(root_ / "a_1.xrz"), "first");
  EXPECT_EQ(entries(), (std::set<std::string>{"a_1.xrz"}));
}

// Copies with the same bytes, under the session's name or a numbered one,
// are the session saved already; only a download asked for by name makes
// another copy.
TEST_F(SessionFolderTest, TheSameBytesAreNotSavedAgain) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // name, contents
    SameBytes same;
    SavedFile outcome;  // names inside the folder
  };
  const std::vector<Case> cases = {
      {"under its own name", {{"a_1.xrz", "bytes"}}, SameBytes::areTheCopy, {"a_1.xrz", true}},
      {"a numbered copy behind another of the same size",
       {{"a_1.xrz", "other"}, {"a_1 (2).xrz", "bytes"}},
       SameBytes::areTheCopy,
       {"a_1 (2).xrz", true}},
      {"a numbered copy after a gap",
       {{"a_1.xrz", "longer bytes"}, {"a_1 (3).xrz", "bytes"}},
       SameBytes::areTheCopy,
       {"a_1 (3).xrz", true}},
      {"one byte more is another session",
       {{"a_1.xrz", "bytes!"}},
       SameBytes::areTheCopy,
       {"a_1 (2).xrz", false}},
      {"another session's name does not count",
       {{"b_2.xrz", "bytes"},
        {"a_1 (x).xrz", "bytes"},
        {"a_1 (+2).xrz", "bytes"},
        {"a_1 (2)", "bytes"}},
       SameBytes::areTheCopy,
       {"a_1.xrz", false}},
      {"a download by name makes a copy all the same",
       {{"a_1.xrz", "bytes"}},
       SameBytes::getANewCopy,
       {"a_1 (2).xrz", false}},
  };
  for (const Case& c : cases) {
    fs::remove_all(root_);
    fs::create_directory(root_);
    for (const auto& [name, contents] : c.files) write(root_ / name, contents);
    const SavedFile saved = SessionFolder(root_).save(asBytes("bytes"), "a_1.xrz", c.same);
    EXPECT_EQ(saved, (SavedFile{root_ / c.outcome.location, c.outcome.alreadyThere})) << c.what;
    for (const auto& [name, contents] : c.files) {
      EXPECT_EQ(read(root_ / name), contents) << c.what;
    }
    EXPECT_EQ(read(root_ / c.outcome.location), "bytes") << c.what;
    const std::size_t added = c.outcome.alreadyThere ? 0 : 1;
    EXPECT_EQ(entries().size(), c.files.size() + added) << c.what;
  }
}

TEST_F(SessionFolderTest, BothMovesRefuseToReplaceAFile) {
  using Move = void (*)(const fs::path&, const fs::path&);
  for (Move move : {Move(&moveWithoutOverwrite), Move(&moveByLink)}) {
    write(root_ / "from", "from");
    write(root_ / "to", "to");
    try {
      move(root_ / "from", root_ / "to");
      ADD_FAILURE() << "the move replaced a file";
    } catch (const fs::filesystem_error& error) {
      EXPECT_EQ(error.code(), std::errc::file_exists);
    }
    EXPECT_EQ(read(root_ / "to"), "to");
    EXPECT_EQ(read(root_ / "from"), "from");

    fs::remove(root_ / "to");
    move(root_ / "from", root_ / "to");
    EXPECT_EQ(read(root_ / "to"), "from");
    EXPECT_FALSE(fs::exists(root_ / "from"));
    fs::remove(root_ / "to");
  }
}

// Permission bits do not stop root, so the failures come from the paths.
TEST_F(SessionFolderTest, AFolderThatCannotBeWrittenReportsTheError) {
  write(root_ / "plain", "not a folder");
  SessionFolder underFile(root_ / "plain" / "MyChron");
  try {
    underFile.save(asBytes("x"), "a_1.xrz");
    FAIL() << "the save should have failed";
  } catch (const fs::filesystem_error& error) {
    EXPECT_EQ(error.code(), std::errc::not_a_directory);
  }
  EXPECT_THROW(underFile.create(), fs::filesystem_error);
  EXPECT_EQ(read(root_ / "plain"), "not a folder");
}

// Two saves of one session at once each write a temporary file of their
// own: neither removes the other's, and both end up saved.
TEST_F(SessionFolderTest, TwoSavesOfOneSessionEachKeepTheirTemporaryFile) {
  SessionFolder folder(root_);
  PendingSave first = folder.begin("a_1.xrz", 5);
  PendingSave second = folder.begin("a_1.xrz", 5);
  EXPECT_NE(first.temporary(), second.temporary());
  EXPECT_TRUE(fs::exists(first.temporary()));
  EXPECT_EQ(second.finish(asBytes("later")), (SavedFile{root_ / "a_1.xrz", false}));
  EXPECT_EQ(first.finish(asBytes("first")), (SavedFile{root_ / "a_1 (2).xrz", false}));
  EXPECT_EQ(read(root_ / "a_1.xrz"), "later");
  EXPECT_EQ(read(root_ / "a_1 (2).xrz"), "first");
  EXPECT_EQ(entries(), (std::set<std::string>{"a_1.xrz", "a_1 (2).xrz"}));
}

// Savers on threads of their own, all at once: the same bytes give one file,
// other bytes a numbered file each, and no temporary file stays behind.
TEST_F(SessionFolderTest, ConcurrentSavesNeitherCollideNorPileUp) {
  constexpr int savers = 6;
  for (const bool sameBytes : {true, false}) {
    fs::remove_all(root_);
    fs::create_directory(root_);
    std::vector<SavedFile> outcomes(savers);
    std::vector<std::string> failures(savers);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < savers; ++i) {
      threads.emplace_back([&, i] {
        const std::string bytes = sameBytes ? "the session" : "session " + std::to_string(i);
        ready.fetch_add(1);
        while (ready.load() < savers) std::this_thread::yield();
        try {
          outcomes[i] = SessionFolder(root_).save(asBytes(bytes), "a_1.xrz");
        } catch (const std::exception& error) {
          failures[i] = error.what();
        }
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, std::vector<std::string>(savers));
    const auto fresh = std::count_if(outcomes.begin(), outcomes.end(),
                                     [](const SavedFile& f) { return !f.alreadyThere; });
    EXPECT_EQ(fresh, sameBytes ? 1 : savers);
    EXPECT_EQ(entries().size(), static_cast<std::size_t>(fresh))
        << ::testing::PrintToString(entries());
    for (int i = 0; i < savers && !sameBytes; ++i) {
      EXPECT_EQ(read(outcomes[i].location), "session " + std::to_string(i));
    }
  }
}

// What crashed saves left (temporary files, room taken for their whole size,
// locked by nobody any more) goes with the next save into the folder,
// whichever session it saves. A save under way keeps its file, and so do
// ".part" files that are not ours (another program's download under way).
TEST_F(SessionFolderTest, WhatCrashedSavesLeftGoesWithTheNextSaveOfAnySession) {
  const std::set<std::string> leftovers = {"a_1.xrz.Ab3dE6.part", "b_2.xrz.Xy7zW1.part",
                                           "a_1.xrz.part"};
  const std::set<std::string> others = {"notes.Ab3dE6.part", "b_2.xrz.part", "b_2.xrz.Ab3dE.part",
                                        "b_2.xrz.Ab_dE6.part"};
  for (const std::set<std::string>& names : {leftovers, others}) {
    for (const std::string& name : names) {
      write(root_ / name, "half");
      fs::resize_file(root_ / name, 1 << 20);
    }
  }
  SessionFolder folder(root_);
  PendingSave running = folder.begin("a_1.xrz");
  for (const std::string& name : leftovers) EXPECT_FALSE(fs::exists(root_ / name)) << name;
  EXPECT_EQ(folder.save(asBytes("whole"), "c_3.xrz"), (SavedFile{root_ / "c_3.xrz", false}));
  EXPECT_TRUE(fs::exists(running.temporary()));
  EXPECT_EQ(running.finish(asBytes("whole")), (SavedFile{root_ / "a_1.xrz", false}));
  std::set<std::string> expected = others;
  expected.insert({"a_1.xrz", "c_3.xrz"});
  EXPECT_EQ(entries(), expected);
  // A look that saves nothing clears them too.
  write(root_ / "d_4.xrz.Qw3rT7.part", "half");
  folder.removeLeftovers();
  EXPECT_EQ(entries(), expected);
}

// Another program holding the folder (here the test's own lock) is waited for
// only so long, and a stop ends the wait; neither leaves a file behind, and
// once the folder is free the save goes through.
TEST_F(SessionFolderTest, AWaitForTheFolderEndsAtItsLimitOrAtAStop) {
  SessionFolder folder(root_);
  UniqueFd held(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
  int looks = 0;
  const std::string couldNot = "Could not save a_1.xrz in the folder " + root_.string() + ": ";
  struct Case {
    const char* what;
    FolderWait wait;
    std::errc code;
    std::string text;
  };
  const Case cases[] = {
      {"past the limit",
       {0.2, {}},
       std::errc::device_or_resource_busy,
       couldNot + "another program kept it locked for 0.2 s."},
      {"a stop asked for before",
       {folderWaitForEver, [] { return true; }},
       std::errc::operation_canceled,
       couldNot + "Operation canceled."},
      {"a stop while it waits",
       {folderWaitForEver, [&] { return ++looks > 3; }},
       std::errc::operation_canceled,
       couldNot + "Operation canceled."},
  };
  for (const Case& c : cases) {
    try {
      folder.begin("a_1.xrz").finish(asBytes("whole"), SameBytes::areTheCopy, c.wait);
      ADD_FAILURE() << c.what << ": the save went through";
    } catch (const fs::filesystem_error& error) {
      EXPECT_EQ(error.code(), c.code) << c.what;
      EXPECT_EQ(folderFailureText(root_, error).english(), c.text) << c.what;
    }
    EXPECT_EQ(entries(), std::set<std::string>{}) << c.what;
  }
  EXPECT_EQ(looks, 4);
  held.reset();
  EXPECT_EQ(folder.begin("a_1.xrz").finish(asBytes("whole"), SameBytes::areTheCopy, {0.2, {}}),
            (SavedFile{root_ / "a_1.xrz", false}));
}

// A folder that takes no files fails when the save begins, before any byte
// is fetched, with the folder's own error. Permission bits do not stop root,
// so the read-only folder is one of the kernel's; a folder with its write
// bits taken away is tried only without root.
TEST_F(SessionFolderTest, AFolderThatTakesNoFilesFailsWhenTheSaveBegins) {
  write(root_ / "plain", "not a folder");
  std::vector<std::pair<std::string, fs::path>> folders = {
      {"gone", root_ / "gone"},
      {"under a file", root_ / "plain" / "MyChron"},
  };
  if (fs::is_directory("/sys/kernel")) folders.emplace_back("read-only", "/sys/kernel");
  if (::geteuid() != 0) {
    fs::create_directory(root_ / "locked");
    fs::permissions(root_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    folders.emplace_back("without write permission", root_ / "locked");
  }
  for (const auto& [what, path] : folders) {
    try {
      SessionFolder(path).begin("a_1.xrz", 100);
      ADD_FAILURE() << what << ": the save began";
    } catch (const fs::filesystem_error& error) {
      EXPECT_FALSE(fileErrorConcernsOneSession(error.code())) << what << ": " << error.what();
      EXPECT_EQ(folderFailureText(path, error).english(), "Could not save a_1.xrz in the folder " +
                                                              path.string() + ": " +
                                                              error.code().message() + ".")
          << what;
    }
  }
  if (::geteuid() != 0) fs::permissions(root_ / "locked", fs::perms::owner_all);
}

// A folder too full for the listed size fails when the save begins; without
// a size the write finds out. Neither leaves a file behind.
TEST_F(SessionFolderTest, AFolderTooFullForTheSessionLeavesNoFile) {
  SessionFolder folder(root_);
  testing::FileSizeLimit full(1000);
  try {
    folder.begin("a_1.xrz", 50000);
    ADD_FAILURE() << "the save began";
  } catch (const fs::filesystem_error& error) {
    EXPECT_EQ(error.code(), std::errc::file_too_large) << error.what();
    EXPECT_FALSE(fileErrorConcernsOneSession(error.code()));
  }
  EXPECT_EQ(entries(), std::set<std::string>{});
  PendingSave blind = folder.begin("a_1.xrz");
  EXPECT_THROW(blind.finish(Bytes(50000, 7)), fs::filesystem_error);
  EXPECT_EQ(entries(), std::set<std::string>{});
  // What fits is saved, with nothing reserved left over.
  EXPECT_EQ(folder.save(Bytes(500, 7), "a_1.xrz").location, root_ / "a_1.xrz");
  EXPECT_EQ(fs::file_size(root_ / "a_1.xrz"), 500u);
}

// A leftover under the temporary name that cannot be replaced (a folder, full
// or empty) is stepped around and left as it is.
TEST_F(SessionFolderTest, ALeftoverFolderUnderTheTemporaryNameIsSteppedAround) {
  fs::create_directories(root_ / "a_1.xrz.part" / "inside");
  fs::create_directory(root_ / "a_1.xrz.2.part");
  SessionFolder folder(root_);
  EXPECT_EQ(folder.save(asBytes("new"), "a_1.xrz").location, root_ / "a_1.xrz");
  EXPECT_EQ(read(root_ / "a_1.xrz"), "new");
  EXPECT_EQ(entries(), (std::set<std::string>{"a_1.xrz.part", "a_1.xrz.2.part", "a_1.xrz"}));
  EXPECT_TRUE(fs::exists(root_ / "a_1.xrz.part" / "inside"));
}

TEST_F(SessionFolderTest, SaveRefusesNamesThatLeaveTheFolder) {
  fs::create_directory(root_ / "inner");
  SessionFolder folder(root_ / "inner");
  for (const char* name : {"../a_1.xrz", "", "..", "sub/a_1.xrz"}) {
    EXPECT_THROW(folder.save(asBytes("x"), name), fs::filesystem_error) << name;
  }
  EXPECT_EQ(entries(), (std::set<std::string>{"inner"}));
  EXPECT_TRUE(fs::is_empty(root_ / "inner"));
}

TEST_F(SessionFolderTest, CreateMakesParentsAndAcceptsAnExistingFolder) {
  SessionFolder folder(root_ / "Downloads" / "MyChron");
  folder.create();
  folder.create();
  EXPECT_TRUE(fs::is_directory(folder.url()));
}

TEST(StandardSessionFolder, LivesInTheHomeDownloads) {
  const char* saved = std::getenv("HOME");
  std::optional<std::string> home = saved ? std::optional<std::string>(saved) : std::nullopt;
  const char* savedConfig = std::getenv("XDG_CONFIG_HOME");
  std::optional<std::string> config =
      savedConfig ? std::optional<std::string>(savedConfig) : std::nullopt;
  ::unsetenv("XDG_CONFIG_HOME");

  ::setenv("HOME", "/home/racer", 1);
  EXPECT_EQ(SessionFolder::standard().url(), fs::path("/home/racer/Downloads/MyChron"));
  EXPECT_EQ(standardFolderWords(), "Downloads > MyChron");
  ::unsetenv("HOME");
  fs::path fromPasswd = SessionFolder::standard().url();
  EXPECT_TRUE(fromPasswd.is_absolute());
  EXPECT_EQ(fromPasswd.filename(), "MyChron");

  if (home) ::setenv("HOME", home->c_str(), 1);
  if (config) ::setenv("XDG_CONFIG_HOME", config->c_str(), 1);
}

TEST(StandardSessionFolder, WordsNameTheDownloadFolder) {
  struct Case {
    const char* folder;
    const char* downloads;
    const char* words;
  };
  const Case cases[] = {
      {"/home/racer/Downloads/MyChron", "Downloads", "Downloads > MyChron"},
      {"/home/racer/Téléchargements/MyChron/", "Téléchargements", "Téléchargements > MyChron"},
      {"/home/racer/MyChron", "racer", "racer > MyChron"},
      {"/MyChron", "/", "/ > MyChron"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(downloadFolderName(c.folder), c.downloads) << c.folder;
    EXPECT_EQ(standardFolderWords(c.folder), c.words) << c.folder;
  }
}

}  // namespace
}  // namespace vellastra
