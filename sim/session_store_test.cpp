/*
 * Checks the store's list text against literal expected lines, its name lookup, and the way to and
 * from a real folder. A helper builds fully known rows, while the folder tests work in fresh
 * temporary directories that they remove at the end.
 */
#include "sim/session_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace vellastra::sim {
namespace {

// The championship is left unset, which gives the empty cell between KZ2 and outdoor in the
// expected lines. The driver holds a comma, so its cell must come out quoted.
SimFile row(std::string name, std::size_t size) {
  SimFile file;
  file.name = std::move(name);
  file.bytes = Bytes(size, 1);
  file.date = "18/05/2024";
  file.hour = "14:03:27";
  file.laps = 12;
  file.bestLapNumber = 7;
  file.bestLap = "0:47.913";
  file.driver = "Rossi, Giulia";
  file.track = "North Loop";
  file.vehicle = "KZ2";
  file.venueType = "outdoor";
  file.mode = "race";
  file.trk = "1001";
  return file;
}

TEST(SessionStore, ListTextHasFourteenColumns) {
  const SessionStore store({row("a_0001.xrz", 1234), row("a_0002.xrz", 99)});
  struct Case {
    bool header;
    bool withSizes;
    std::string text;
  };
  const std::string header =
      "name,size,date,hour,nlap,nbest,best,pilota,track_name,veicolo,campionato,venue_type,mode,"
      "trk\n";
  const std::string rows =
      "a_0001.xrz,1234,18/05/2024,14:03:27,12,7,0:47.913,\"Rossi, Giulia\",North "
      "Loop,KZ2,,outdoor,race,1001\n"
      "a_0002.xrz,99,18/05/2024,14:03:27,12,7,0:47.913,\"Rossi, Giulia\",North "
      "Loop,KZ2,,outdoor,race,1001\n";
  const std::string noSizes =
      "a_0001.xrz,,18/05/2024,14:03:27,12,7,0:47.913,\"Rossi, Giulia\",North "
      "Loop,KZ2,,outdoor,race,1001\n"
      "a_0002.xrz,,18/05/2024,14:03:27,12,7,0:47.913,\"Rossi, Giulia\",North "
      "Loop,KZ2,,outdoor,race,1001\n";
  // The three cases turn the header and the sizes off one at a time; without sizes the column
  // stays, as two commas in a row.
  for (const Case& c : {Case{true, true, header + rows}, Case{false, true, rows},
                        Case{true, false, header + noSizes}}) {
    EXPECT_EQ(store.listText(c.header, c.withSizes), c.text);
  }
}

TEST(SessionStore, FindsNamesIgnoringCaseOnlyWhenNoneMatchesExactly) {
  const SessionStore store({row("a_0001.XRZ", 1), row("a_0001.xrz", 2)});
  // This name is second in the store, so a single pass that ignored case would wrongly return the
  // first file.
  EXPECT_EQ(store.find("a_0001.xrz")->bytes.size(), 2u);
  EXPECT_EQ(store.find("A_0001.XRZ")->bytes.size(), 1u);
  EXPECT_EQ(store.find("a_0002.xrz"), nullptr);
}

TEST(SessionStore, ServesAFolder) {
  char pattern[] = "/tmp/vellastra-sim-folder-XXXXXX";
  // mkdtemp replaces the X characters in place, which is why the pattern is a writable array.
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path folder = pattern;
  // Each temporary stream closes at the end of its statement, so the content is on disk before the
  // folder is read. The files are made in reverse name order to show that the store sorts them.
  std::ofstream(folder / "b_0002.xrk") << "second";
  std::ofstream(folder / "a_0001.xrz") << "first!";
  std::ofstream(folder / ".DS_Store") << "hidden";
  // Neither the hidden file nor this directory may appear in the store.
  std::filesystem::create_directory(folder / "sub");

  const SessionStore store = SessionStore::fromFolder(folder);
  ASSERT_EQ(store.files().size(), 2u);
  EXPECT_EQ(store.files()[0].name, "a_0001.xrz");
  EXPECT_EQ(std::string(store.files()[0].bytes.begin(), store.files()[0].bytes.end()), "first!");
  EXPECT_EQ(store.files()[1].name, "b_0002.xrk");
  EXPECT_EQ(store.files()[1].date.size(), 10u);
  EXPECT_EQ(store.files()[1].hour.size(), 8u);
  std::filesystem::remove_all(folder);

  // The folder is gone by now, so listing it must throw rather than give an empty store.
  EXPECT_THROW(SessionStore::fromFolder(folder), std::filesystem::filesystem_error);
}

TEST(SessionStore, CopiesItsFilesIntoAFolder) {
  char pattern[] = "/tmp/vellastra-sim-copy-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path scratch = pattern;
  // The second file has no bytes and must still be created by the copy.
  const SessionStore store({row("a_0001.xrz", 3000), row("a_0002.xrz", 0)});

  // Two missing levels show that parent folders are made too.
  store.writeTo(scratch / "copy" / "here");
  const SessionStore copy = SessionStore::fromFolder(scratch / "copy" / "here");
  ASSERT_EQ(copy.files().size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(copy.files()[i].name, store.files()[i].name);
    EXPECT_EQ(copy.files()[i].bytes, store.files()[i].bytes);
  }

  // A folder that cannot be made is an error, not a silent copy of nothing.
  std::ofstream(scratch / "plain") << "a file";
  // A regular file stands where a parent folder is needed, so the directory cannot be made.
  EXPECT_THROW(store.writeTo(scratch / "plain" / "sub"), std::filesystem::filesystem_error);
  std::filesystem::remove_all(scratch);
}

}  // namespace
}  // namespace vellastra::sim
