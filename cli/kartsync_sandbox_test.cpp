/*
 * Checks the places from kartsyncSandboxPlaces by doing real work inside the sandbox.
 * errnoInSandbox runs a function under those places and gives back its number, so 0 means the work
 * succeeded and an errno value says what stopped it. The saving test talks to a simulated logger
 * on this computer.
 */
#include "cli/kartsync_sandbox.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "core/base/translation_testing.h"
#include "core/sandbox/sandboxed_child_testing.h"
#include "core/sessions/session_saver.h"
#include "e2e/e2e_testing.h"
#include "sim/forked_simulator_testing.h"
#include "sim/session_generator.h"

namespace vellastra {
namespace {

namespace fs = std::filesystem;
using testing::errnoInSandbox;

// kartsync keeps its folder and the logger, and nothing beside them.
TEST(KartsyncSandboxTest, SavesIntoItsFolderOnly) {
  const testing::ScratchFolder home("kartsync-sandbox-home");
  ::setenv("HOME", home.path().c_str(), 1);
  const sim::ForkedSimulator logger(sim::generateSessions(1, 5));
  LinkConfig config;
  config.deviceHost = "127.0.0.1";
  config.tcpPort = logger.tcpPort();
  config.keepalivePort = logger.udpPort();
  const fs::path folder = home.path() / "karting" / "sessions";  // --to, made at start-up
  // Computed while the folder does not exist yet, as on a first run with a new --to.
  const SandboxPlaces places = kartsyncSandboxPlaces(KartsyncCommand(), config, folder);

  EXPECT_EQ(errnoInSandbox(places,
                           [&] {
                             MyChron client(config);
                             SaveObserver observer;
                             SaveTally tally;
                             SessionSaver(client, SessionFolder(folder), observer).saveNew(tally);
                             // EIO here is just a nonzero answer for a tally that does not hold
                             // exactly one saved session.
                             return tally.saved.size() == 1 ? 0 : EIO;
                           }),
            0);
  EXPECT_TRUE(fs::exists(folder / "a_0001.xrz"));
  // Saving must work with or without Landlock, so it is checked first; only the refusal below
  // needs a kernel that has it.
  if (landlockAbi() == 0) GTEST_SKIP() << "this kernel has no Landlock to keep it in its folder";
  // One level above the allowed folder, so the refusal shows that opening karting/sessions does
  // not open karting as well.
  const fs::path beside = home.path() / "karting" / "a_0001.xrz";
  EXPECT_EQ(errnoInSandbox(places,
                           [&] {
                             const int fd =
                                 ::open(beside.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
                             return fd < 0 ? errno : 0;
                           }),
            EACCES);
}

// gettext opens a catalogue at the first text it translates, which is often
// after the sandbox is entered: the catalogues must be let in.
TEST(KartsyncSandboxTest, SpeaksTheUsersLanguageInside) {
  speakForTesting("it");
  const SandboxPlaces places = kartsyncSandboxPlaces(KartsyncCommand(), LinkConfig(), {});
  EXPECT_EQ(errnoInSandbox(places,
                           [] {
                             // The lookup happens inside the sandbox; a text left in English
                             // compares unequal and gives ENOENT.
                             return std::strcmp(tr("the session folder"),
                                                "la cartella dei turni") == 0
                                        ? 0
                                        : ENOENT;
                           }),
            0);
  // The language outlasts the test, so it is put back for those that follow.
  speakForTesting("C");
}

}  // namespace
}  // namespace vellastra
