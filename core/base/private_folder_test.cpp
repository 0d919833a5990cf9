/*
 * Runs privateFolder and makeOwnFolder against real folders, links and modes below a scratch root
 * named after the process ID. A table drives the choice between the runtime folder and the one in
 * the temporary folder, and two further tests cover a foreign owner and folders inside a private
 * one. The victim folder is the witness: it has to stay empty wherever a link leads to it.
 */
#include "core/base/private_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include <gtest/gtest.h>

namespace vellastra {
namespace {

namespace fs = std::filesystem;

// Because of lstat, a link would report its own mode here and not that of the folder it points at.
unsigned modeOf(const fs::path& path) {
  struct stat status {};
  ::lstat(path.c_str(), &status);
  return status.st_mode & 07777;
}

// A scratch folder with a runtime folder and a temporary one inside, as
// another user, or this one's earlier runs, may have left them; and a victim
// folder that whoever planted a link wants written to.
struct Scratch {
  fs::path root = fs::temp_directory_path() / ("vellastra-private-" + std::to_string(::getpid()));
  fs::path runtime = root / "runtime";
  fs::path temporary = root / "tmp";
  fs::path victim = root / "victim";
  fs::path ownInTemporary() const {
    return temporary / ("vellastra-" + std::to_string(::geteuid()));
  }
};

// SetUp begins by removing the whole root, so a test can call it again midway to get fresh
// folders; the table test does this for each row.
class PrivateFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(s_.root);
    // The umask can narrow what create_directories makes, so the modes that the tests depend on
    // are set with chmod. The victim's 0750 differs from the 0700 that makeOwnFolder gives a new
    // folder, so a mode change made through a link would show.
    for (const fs::path& folder : {s_.runtime, s_.temporary, s_.victim})
      fs::create_directories(folder);
    ::chmod(s_.runtime.c_str(), 0700);
    ::chmod(s_.victim.c_str(), 0750);
  }
  void TearDown() override { fs::remove_all(s_.root); }

  // Const because it holds only paths; the tests change what stands at them on disk.
  const Scratch s_;
};

TEST_F(PrivateFolderTest, OnlyAFolderOfThisUsersOwnIsTaken) {
  enum class Chosen { runtime, ownInTemporary, none };
  struct Case {
    const char* what;
    std::function<std::string(const Scratch&)> prepare;  // the runtime folder's variable
    Chosen chosen;
    const char* passedOver = "";  // a part of what is said of the folders passed over
  };
  // In the rows that spoil the runtime folder, nothing stands yet at ownInTemporary, so
  // privateFolder has to make it. The later rows put something there first and give no runtime
  // folder, which leaves that place as the only candidate.
  const Case cases[] = {
      {"the runtime folder", [](const Scratch& t) { return t.runtime.string(); }, Chosen::runtime},
      {"no runtime folder", [](const Scratch&) { return std::string(); }, Chosen::ownInTemporary},
      {"a relative runtime folder", [](const Scratch&) { return std::string("runtime"); },
       Chosen::ownInTemporary, "is not an absolute path"},
      {"a runtime folder that is not there",
       [](const Scratch& t) { return (t.root / "gone").string(); }, Chosen::ownInTemporary,
       "cannot be looked at"},
      {"a runtime folder open to others",
       [](const Scratch& t) {
         ::chmod(t.runtime.c_str(), 0755);
         return t.runtime.string();
       },
       Chosen::ownInTemporary, "is open to other users (mode 0755)"},
      {"a link as the runtime folder",
       [](const Scratch& t) {
         // The target is a folder that would pass by itself, mode 0700 and this user's, so being a
         // link is the one reason left to refuse it.
         fs::create_directory_symlink(t.runtime, t.root / "link");
         return (t.root / "link").string();
       },
       Chosen::ownInTemporary, "is a link"},
      {"the folder an earlier run made",
       [](const Scratch& t) {
         fs::create_directory(t.ownInTemporary());
         ::chmod(t.ownInTemporary().c_str(), 0700);
         return std::string();
       },
       Chosen::ownInTemporary},
      {"a link planted in its place",
       [](const Scratch& t) {
         // mkdir does not follow the link but fails with EEXIST, and the lstat after it then sees
         // the link itself.
         fs::create_directory_symlink(t.victim, t.ownInTemporary());
         return std::string();
       },
       Chosen::none, "is a link"},
      {"a folder in its place that others may enter",
       [](const Scratch& t) {
         fs::create_directory(t.ownInTemporary());
         ::chmod(t.ownInTemporary().c_str(), 0777);
         return std::string();
       },
       Chosen::none, "is open to other users (mode 0777)"},
      {"a file in its place",
       [](const Scratch& t) {
         std::ofstream(t.ownInTemporary()) << "x";
         return std::string();
       },
       Chosen::none, "is not a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The fixture has set up only once for the whole test, while rows leave things behind, such as
    // the runtime folder at 0755 or a link in the temporary one.
    SetUp();
    const std::string runtime = c.prepare(s_);
    const PrivateFolder found = privateFolder(runtime, s_.temporary);
    switch (c.chosen) {
      case Chosen::runtime: EXPECT_EQ(found.path, s_.runtime); break;
      case Chosen::ownInTemporary: EXPECT_EQ(found.path, s_.ownInTemporary()); break;
      case Chosen::none: EXPECT_EQ(found.path, std::nullopt); break;
    }
    if (found.path) {
      EXPECT_EQ(modeOf(*found.path), 0700u);
    }
    // The fallback's fault is added after the runtime folder's, so the last entry belongs to the
    // folder tried last.
    const std::string said = found.passedOver.empty() ? "" : found.passedOver.back();
    EXPECT_NE(said.find(c.passedOver), std::string::npos) << said;
    // A search for no text succeeds in any string, so this line makes a row that names no fault
    // also require that none was reported.
    EXPECT_EQ(found.passedOver.empty(), std::string(c.passedOver).empty()) << said;
    // Nothing was made or changed where a link pointed.
    EXPECT_TRUE(fs::is_empty(s_.victim));
    EXPECT_EQ(modeOf(s_.victim), 0750u);
  }
}

// Only root can leave a folder that belongs to another user.
TEST_F(PrivateFolderTest, AFolderOfAnotherUserIsNotTaken) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give a folder to another user";
  fs::create_directory(s_.ownInTemporary());
  ::chmod(s_.ownInTemporary().c_str(), 0700);
  // The mode is already 0700, so the owner is the only thing wrong with the folder.
  ASSERT_EQ(::chown(s_.ownInTemporary().c_str(), 65534, 65534), 0);
  const PrivateFolder found = privateFolder("", s_.temporary);
  EXPECT_EQ(found.path, std::nullopt);
  ASSERT_EQ(found.passedOver.size(), 1u);
  EXPECT_NE(found.passedOver[0].find("belongs to user 65534"), std::string::npos)
      << found.passedOver[0];
}

// Inside a private folder, a folder may have any mode (earlier versions made
// them 0755), but never be a link.
TEST_F(PrivateFolderTest, AFolderInsideIsMadeOrTakenButNeverALink) {
  const fs::path made = s_.runtime / "made";
  EXPECT_EQ(makeOwnFolder(made, FolderAccess::asItIs), std::nullopt);
  // asItIs loosens only the check: a folder that makeOwnFolder creates itself still gets 0700.
  EXPECT_EQ(modeOf(made), 0700u);
  const fs::path open = s_.runtime / "open";
  fs::create_directory(open);
  ::chmod(open.c_str(), 0755);
  // mkdir fails with EEXIST here and the folder is taken at 0755; with onlyThisUser the same call
  // would report "is open to other users (mode 0755)".
  EXPECT_EQ(makeOwnFolder(open, FolderAccess::asItIs), std::nullopt);
  fs::create_directory_symlink(s_.victim, s_.runtime / "link");
  EXPECT_EQ(makeOwnFolder(s_.runtime / "link", FolderAccess::asItIs), "is a link");
  EXPECT_TRUE(fs::is_empty(s_.victim));
}

}  // namespace
}  // namespace vellastra
