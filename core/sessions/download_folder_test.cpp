/*
 * Tests the reading of the download folder at two levels. The table test passes texts straight to
 * downloadFolderInUserDirs and touches no disk. The fixture's tests run downloadFolder on real
 * files under a temporary home, and check which file is consulted and what happens when something
 * odd stands in its place. The expected folders need not exist, since only paths are compared.
 */
#include "core/sessions/download_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

namespace vellastra {
namespace {

namespace fs = std::filesystem;

const fs::path home = "/home/racer";

TEST(DownloadFolderInUserDirs, ReadsTheLineAsTheShellWould) {
  struct Case {
    const char* text;
    std::optional<fs::path> folder;
  };
  // nullopt stands for a text that sets no folder. The fallback to home/Downloads is not seen
  // here, as only downloadFolder adds it.
  const Case cases[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n", "/home/racer/Téléchargements"},
      {"XDG_DOWNLOAD_DIR=\"${HOME}/Scaricati\"", "/home/racer/Scaricati"},
      {"XDG_DOWNLOAD_DIR=\"/srv/downloads\"", "/srv/downloads"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads/\"", "/home/racer/Downloads"},
      {"XDG_DOWNLOAD_DIR=\"/\"", "/"},
      {"XDG_DOWNLOAD_DIR=\"$HOME\"", "/home/racer"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/My \\\"Files\\\" \\$1\"", "/home/racer/My \"Files\" $1"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/a\\b\"", "/home/racer/a\\b"},
      // An escaped backslash is one backslash, also right before the quote.
      {"XDG_DOWNLOAD_DIR=\"$HOME/back\\\\slash\"", "/home/racer/back\\slash"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/ends\\\\\"", "/home/racer/ends\\"},
      {"  XDG_DOWNLOAD_DIR=\"$HOME/dl\"  # where the browser saves", "/home/racer/dl"},
      // The last line that sets it counts; lines it cannot take do not.
      {"XDG_DOWNLOAD_DIR=\"$HOME/one\"\nXDG_DOWNLOAD_DIR=\"$HOME/two\"", "/home/racer/two"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/one\"\nXDG_DOWNLOAD_DIR=\"relative\"", "/home/racer/one"},
      {"", std::nullopt},
      {"# XDG_DOWNLOAD_DIR=\"$HOME/dl\"", std::nullopt},
      {"XDG_DESKTOP_DIR=\"$HOME/Bureau\"", std::nullopt},
      {"XDG_DOWNLOAD_DIRS=\"$HOME/dl\"", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"Downloads\"", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOMEDIR/dl\"", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOME/dl", std::nullopt},
      {"XDG_DOWNLOAD_DIR=$HOME/dl # by hand", "/home/racer/dl"},
      {"XDG_DOWNLOAD_DIR=", std::nullopt},
  };
  for (const auto& c : cases) {
    // The text goes into the failure message, since the loop carries on after a mismatch.
    EXPECT_EQ(downloadFolderInUserDirs(c.text, home), c.folder) << c.text;
  }
}

class DownloadFolderTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(home_ / ".config"); }
  void TearDown() override { fs::remove_all(home_); }

  void write(const fs::path& file, const std::string& text) {
    // Makes folders such as dotfiles and xdg-config, which SetUp does not.
    fs::create_directories(file.parent_path());
    // The stream is a temporary, closed at the end of the statement, so the text is in the file
    // before downloadFolder reads it.
    std::ofstream(file) << text;
  }

  // Process id and test name keep tests that run at the same time out of each other's folders.
  fs::path home_ =
      fs::temp_directory_path() / ("vellastra-downloads-" + std::to_string(::getpid()) + "-" +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
};

TEST_F(DownloadFolderTest, FromTheConfigFolderElseDownloads) {
  EXPECT_EQ(downloadFolder(home_, ""), home_ / "Downloads");

  write(home_ / ".config" / "user-dirs.dirs",
        "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\nXDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n");
  EXPECT_EQ(downloadFolder(home_, ""), home_ / "Téléchargements");
  // A relative XDG_CONFIG_HOME does not count.
  EXPECT_EQ(downloadFolder(home_, "elsewhere"), home_ / "Téléchargements");

  const fs::path config = home_ / "xdg-config";
  // The absolute folder has no file yet. The one in .config still names Téléchargements, so this
  // shows that it is not tried as a second choice.
  EXPECT_EQ(downloadFolder(home_, config.string()), home_ / "Downloads");
  write(config / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"/srv/downloads\"\n");
  EXPECT_EQ(downloadFolder(home_, config.string()), fs::path("/srv/downloads"));

  // A file that sets no download folder leaves the usual one.
  write(config / "user-dirs.dirs", "XDG_MUSIC_DIR=\"$HOME/Musique\"\n");
  EXPECT_EQ(downloadFolder(home_, config.string()), home_ / "Downloads");
}

// Whatever stands in the file's place, the answer comes at once: what is no
// small regular file counts as no file.
TEST_F(DownloadFolderTest, OnlyASmallRegularFileCounts) {
  const fs::path file = home_ / ".config" / "user-dirs.dirs";
  // Names a folder other than Downloads, so the result tells whether the file was read.
  const std::string line = "XDG_DOWNLOAD_DIR=\"$HOME/Scaricati\"\n";
  struct Case {
    const char* what;
    std::function<void()> place;
    fs::path folder;
  };
  // The closures hold file and line by reference and run only in the loop below. In the oversized
  // case the valid line comes first, and 65 * 1024 = 66560 filler bytes take the file past 65536:
  // its size alone must rule it out.
  const std::vector<Case> cases = {
      {"a regular file", [&] { write(file, line); }, home_ / "Scaricati"},
      {"a link to a regular file",
       [&] {
         write(home_ / "dotfiles" / "user-dirs.dirs", line);
         fs::create_symlink(home_ / "dotfiles" / "user-dirs.dirs", file);
       },
       home_ / "Scaricati"},
      // Padded with comments past 64 KiB: no settings file of the desktop's.
      {"a file of 65 KiB", [&] { write(file, line + std::string(65 * 1024, '#')); },
       home_ / "Downloads"},
      {"a folder", [&] { fs::create_directory(file); }, home_ / "Downloads"},
      {"a FIFO with no writer", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
       home_ / "Downloads"},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file); }, home_ / "Downloads"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the previous case left, of whatever kind. A link is removed itself and not its
    // target, so /dev/zero stays, and dotfiles needs a removal of its own.
    fs::remove_all(file);
    fs::remove_all(home_ / "dotfiles");
    c.place();
    EXPECT_EQ(downloadFolder(home_, ""), c.folder);
  }
}

}  // namespace
}  // namespace vellastra
