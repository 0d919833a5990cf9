/*
 * Puts real files, links, FIFOs, devices and folders where a settings file should be, and checks
 * both what readSettingsFile returns and what it logs. The table separates three outcomes: text
 * without a warning, nothing without a warning, and nothing with exactly one warning. A second
 * test pins the full wording of two warnings. A read that blocked would show as a test that never
 * ends, since no time limit is set here.
 */
#include "core/base/settings_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/log.h"

namespace vellastra {
namespace {

namespace fs = std::filesystem;

class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  void write(const fs::path& file, const std::string& text) const {
    std::ofstream(file, std::ios::binary) << text;
  }

  // The process ID and the test's name keep tests that run at the same time out of each other's
  // folders.
  fs::path folder_ =
      fs::temp_directory_path() / ("vellastra-settings-" + std::to_string(::getpid()) + "-" +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
};

// Whatever stands where the file should be, the read ends at once: a FIFO
// without a writer, a device without end or a folder are passed over, as is a
// file too large to be a settings file.
TEST_F(SettingsFileTest, ReadsOnlyASmallRegularFile) {
  const std::string settings = "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
  // 65,536 bytes, the largest text that is still accepted; the row with one byte more uses it too.
  const std::string full(settingsFileLimit, 'x');
  struct Case {
    const char* what;
    // Prepares the row and returns the path to read, which need not be the one it was given.
    std::function<fs::path(const fs::path& file)> place;
    std::optional<std::string> text;
    bool warned;
  };
  const std::vector<Case> cases = {
      {"a regular file",
       [&](const fs::path& file) {
         write(file, settings);
         return file;
       },
       settings, false},
      {"an empty file",
       [&](const fs::path& file) {
         write(file, "");
         return file;
       },
       "", false},
      {"a file of exactly the limit",
       [&](const fs::path& file) {
         write(file, full);
         return file;
       },
       full, false},
      {"a link to a regular file, as dotfiles have",
       [&](const fs::path& file) {
         write(folder_ / "dotfiles-copy", settings);
         fs::create_symlink(folder_ / "dotfiles-copy", file);
         return file;
       },
       settings, false},
      {"nothing there", [](const fs::path& file) { return file; }, std::nullopt, false},
      {"a link to nothing",
       [&](const fs::path& file) {
         // stat follows the link and fails with ENOENT, so this counts as a missing file and stays
         // silent.
         fs::create_symlink(folder_ / "gone", file);
         return file;
       },
       std::nullopt, false},
      {"below a file, not a folder",
       [&](const fs::path& file) {
         write(file, settings);
         // A path that goes through a regular file fails with ENOTDIR, which is treated like a
         // missing file.
         return file / "user-dirs.dirs";
       },
       std::nullopt, false},
      {"a byte more than the limit",
       [&](const fs::path& file) {
         // At 65,537 bytes the size from fstat is already over the limit, so the file is refused
         // before any of it is read.
         write(file, full + "x");
         return file;
       },
       std::nullopt, true},
      {"a FIFO with no writer",
       [](const fs::path& file) {
         // A plain blocking open for reading would wait here for a writer; the stat before the
         // open turns the FIFO away first.
         EXPECT_EQ(::mkfifo(file.c_str(), 0600), 0);
         return file;
       },
       std::nullopt, true},
      {"a link to a FIFO",
       [&](const fs::path& file) {
         EXPECT_EQ(::mkfifo((folder_ / "fifo").c_str(), 0600), 0);
         fs::create_symlink(folder_ / "fifo", file);
         return file;
       },
       std::nullopt, true},
      {"/dev/zero", [](const fs::path&) { return fs::path("/dev/zero"); }, std::nullopt, true},
      {"a link to /dev/zero",
       [](const fs::path& file) {
         fs::create_symlink("/dev/zero", file);
         return file;
       },
       std::nullopt, true},
      {"a folder",
       [](const fs::path& file) {
         fs::create_directory(file);
         return file;
       },
       std::nullopt, true},
      {"a link that loops",
       [](const fs::path& file) {
         // stat gives ELOOP for a link to itself. That is neither ENOENT nor ENOTDIR, so it is
         // warned of as a file that cannot be read.
         fs::create_symlink(file, file);
         return file;
       },
       std::nullopt, true},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row gets a name of its own, "row-1", "row-2" and so on, so that no row meets what an
    // earlier one left in the shared folder.
    const fs::path file = c.place(folder_ / ("row-" + std::to_string(++row)));
    LogCapture log;
    EXPECT_EQ(readSettingsFile(file), c.text);
    const auto lines = log.lines();
    if (c.warned) {
      ASSERT_EQ(lines.size(), 1u);
      // rfind with position 0 can match only at the start, so this checks that the line begins
      // with the warning and the path.
      EXPECT_EQ(lines[0].rfind("[settings] WARNING: " + file.string() + " ", 0), 0u) << lines[0];
      EXPECT_TRUE(lines[0].ends_with("; it is passed over")) << lines[0];
    } else {
      EXPECT_EQ(lines, std::vector<std::string>{});
    }
  }
}

TEST_F(SettingsFileTest, AWarningSaysWhyTheFileIsPassedOver) {
  const fs::path large = folder_ / "large";
  write(large, std::string(100, 'x'));
  LogCapture log;
  // The smaller limit stands in for the default: 100 bytes are over 64, and the warning names the
  // limit, not the size of the file.
  EXPECT_EQ(readSettingsFile(large, 64), std::nullopt);
  EXPECT_EQ(readSettingsFile(folder_), std::nullopt);
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"[settings] WARNING: " + large.string() +
                                          " holds more than 64 B; it is passed over",
                                      "[settings] WARNING: " + folder_.string() +
                                          " is not a regular file; it is passed over"}));
}

}  // namespace
}  // namespace vellastra
