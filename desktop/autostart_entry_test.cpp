/*
 * Checks the autostart entry against real files in a temporary folder: what switching on writes,
 * which texts count as on, and how unusual or blocked files behave. A second group checks how a
 * program's path is escaped for the Exec and TryExec keys.
 */
#include "desktop/autostart_entry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/link/link_config.h"

namespace vellastra {
namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// The folder name holds the process id and the test's name, so tests running side by side do not
// share files. The members depend on their order: file_ is built from home_, and entry_ from
// file_.
class AutostartEntryTest : public ::testing::Test {
 protected:
  void TearDown() override { fs::remove_all(home_); }

  fs::path home_ =
      fs::temp_directory_path() / ("vellastra-autostart-" + std::to_string(::getpid()) + "-" +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::path file_ = home_ / ".config" / "autostart" / "vellastra.desktop";
  AutostartEntry entry_{file_, "/usr/bin/vellastra"};
};

TEST_F(AutostartEntryTest, OnWritesTheEntryAndOffRemovesIt) {
  EXPECT_FALSE(entry_.enabled());
  entry_.setEnabled(true);
  EXPECT_TRUE(entry_.enabled());
  EXPECT_EQ(
      readText(file_),
      "[Desktop Entry]\nType=Application\nName=Vellastra\nComment=Hands MyChron sessions to " +
          siteHost +
          "\nExec=\"/usr/bin/vellastra\"\nTryExec=/usr/bin/vellastra\nIcon=vellastra\n"
          "Terminal=false\n"
          "X-GNOME-Autostart-enabled=true\n");
  // Nothing is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(file_.parent_path()), fs::directory_iterator()),
            1);

  entry_.setEnabled(false);
  EXPECT_FALSE(fs::exists(file_));
  EXPECT_FALSE(entry_.enabled());
  // Removing a file that is not there reports no error, so switching off twice does not throw.
  entry_.setEnabled(false);  // already off
}

TEST_F(AutostartEntryTest, AnEntryTheUserOrTheDesktopSwitchedOffIsOffUntilSwitchedOnAgain) {
  struct Case {
    std::string text;
    bool enabled;
  };
  // These pin the line parser: blanks around the equals sign and a trailing carriage return are
  // ignored, a longer key such as HiddenX is another key, and the last line of a key wins. An
  // empty text counts as on because nothing in it switches the entry off.
  const Case cases[] = {
      {"[Desktop Entry]\nExec=vellastra\nHidden=true\n", false},
      {"[Desktop Entry]\nExec=vellastra\nHidden = true\n", false},
      {"[Desktop Entry]\nExec=vellastra\nHidden=false\n", true},
      {"[Desktop Entry]\nExec=vellastra\nHiddenX=true\n", true},
      {"[Desktop Entry]\nExec=vellastra\nHidden=true\r\n", false},
      // GNOME's startup settings switch an entry off with a key of their own.
      {"[Desktop Entry]\nExec=vellastra\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=true\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\nX-GNOME-Autostart-enabled=true\n", true},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n", true},
      // Only the main group counts.
      {"[Desktop Entry]\nExec=vellastra\n[Desktop Action x]\nHidden=true\n", true},
      {"", true},
  };
  for (const Case& c : cases) {
    writeText(file_, c.text);
    EXPECT_EQ(entry_.enabled(), c.enabled) << c.text;
  }
  // One click switches it back on, whichever key switched it off.
  for (const char* off :
       {"[Desktop Entry]\nHidden=true\n", "[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n"}) {
    writeText(file_, off);
    // Switching on replaces the whole file, so neither key survives from the old text.
    entry_.setEnabled(true);
    EXPECT_TRUE(entry_.enabled()) << off;
  }
}

// An entry that is no small regular file is off, and asking does not wait on
// it: a FIFO in its place has no writer.
TEST_F(AutostartEntryTest, AnEntryThatIsNoSmallRegularFileIsOff) {
  fs::create_directories(file_.parent_path());
  // Opening a FIFO for reading normally blocks until a writer comes, so a plain read here would
  // hang the test.
  ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0);
  EXPECT_FALSE(entry_.enabled());
  fs::remove(file_);
  // The text has no key that switches it off, so it is the size, just over 65 KiB, that makes it
  // read as off.
  writeText(file_, "[Desktop Entry]\nExec=vellastra\n" + std::string(65 * 1024, '#'));
  EXPECT_FALSE(entry_.enabled());
  // Switched on, it is ours again.
  entry_.setEnabled(true);
  EXPECT_TRUE(entry_.enabled());
}

TEST_F(AutostartEntryTest, AFolderThatCannotBeMadeFails) {
  // A file where the autostart folder should be.
  writeText(home_ / ".config" / "autostart", "not a folder");
  // Creating the parent folder fails before any entry is written.
  EXPECT_THROW(entry_.setEnabled(true), fs::filesystem_error);
  EXPECT_FALSE(entry_.enabled());
}

TEST(DesktopEntryExecTest, QuotesThePathForExecAndEscapesItForTryExec) {
  struct Case {
    const char* program;
    const char* exec;
    const char* tryExec;
  };
  // Exec is unescaped twice, TryExec once. A quote in the path becomes two backslashes and a quote
  // in Exec: the string escapes leave one backslash, and the quoting rules then leave the bare
  // quote. A backslash therefore needs four in Exec but two in TryExec, and a per cent sign is
  // doubled only in Exec.
  const Case cases[] = {
      {"/usr/bin/vellastra", R"("/usr/bin/vellastra")", "/usr/bin/vellastra"},
      {"/home/racer/My Apps/vellastra", R"("/home/racer/My Apps/vellastra")",
       "/home/racer/My Apps/vellastra"},
      {"/opt/100%/vellastra", R"("/opt/100%%/vellastra")", "/opt/100%/vellastra"},
      {R"(/opt/a"b/vellastra)", R"("/opt/a\\"b/vellastra")", R"(/opt/a"b/vellastra)"},
      {"/opt/$HOME/`x`/vellastra", R"("/opt/\\$HOME/\\`x\\`/vellastra")",
       "/opt/$HOME/`x`/vellastra"},
      {R"(/opt/back\slash/vellastra)", R"("/opt/back\\\\slash/vellastra")",
       R"(/opt/back\\slash/vellastra)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(desktopEntryExec(c.program), c.exec) << c.program;
    EXPECT_EQ(desktopEntryTryExec(c.program), c.tryExec) << c.program;
  }
  // A line break would end the key's line inside the entry, so both functions refuse such a path.
  EXPECT_THROW(desktopEntryExec("/opt/two\nlines"), fs::filesystem_error);
  EXPECT_THROW(desktopEntryTryExec("/opt/two\nlines"), fs::filesystem_error);
}

}  // namespace
}  // namespace vellastra
