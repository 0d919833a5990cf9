#include "core/sessions/session_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>

namespace vellastra {
namespace {

namespace fs = std::filesystem;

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

  EXPECT_EQ(folder.save(asBytes("three"), "a_0012.xrz"), root_ / "a_0012 (3).xrz");
  EXPECT_EQ(folder.save(asBytes("fresh"), "b_1.xrk"), root_ / "b_1.xrk");

  EXPECT_EQ(entries(),
            (std::set<std::string>{"a_0012.xrz", "a_0012 (2).xrz", "a_0012 (3).xrz", "b_1.xrk"}));
  EXPECT_EQ(read(root_ / "a_0012.xrz"), "one");
  EXPECT_EQ(read(root_ / "a_0012 (2).xrz"), "two");
  EXPECT_EQ(read(root_ / "a_0012 (3).xrz"), "three");
  EXPECT_EQ(read(root_ / "b_1.xrk"), "fresh");
}

TEST_F(SessionFolderTest, ADanglingLinkStillTakesTheName) {
  fs::create_symlink(root_ / "nowhere", root_ / "a_1.xrz");
  EXPECT_EQ(SessionFolder(root_).save(asBytes("x"), "a_1.xrz"), root_ / "a_1 (2).xrz");
  EXPECT_FALSE(fs::exists(root_ / "nowhere"));
}

// A ".part" left behind may share its file with another one; writing the new
// temporary must not reach through it.
TEST_F(SessionFolderTest, AnEarlierPartFileIsReplacedNotWrittenThrough) {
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

TEST_F(SessionFolderTest, ANameTakenBeforeTheMoveIsNotOverwritten) {
  SessionFolder folder(root_);
  auto intruder = [](const fs::path& target) { write(target, "intruder"); };
  try {
    folder.save(asBytes("ours"), "a_1.xrz", intruder);
    FAIL() << "the save should have failed";
  } catch (const fs::filesystem_error& error) {
    EXPECT_EQ(error.code(), std::errc::file_exists);
  }
  EXPECT_EQ(read(root_ / "a_1.xrz"), "intruder");
  EXPECT_EQ(read(root_ / "a_1.xrz.part"), "ours");  // kept for the user to recover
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

// A leftover under the temporary name that cannot be replaced (a folder, full
// or empty) is stepped around and left as it is.
TEST_F(SessionFolderTest, ALeftoverFolderUnderTheTemporaryNameIsSteppedAround) {
  fs::create_directories(root_ / "a_1.xrz.part" / "inside");
  fs::create_directory(root_ / "a_1.xrz.2.part");
  SessionFolder folder(root_);
  EXPECT_EQ(folder.save(asBytes("new"), "a_1.xrz"), root_ / "a_1.xrz");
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
