/*
 * Runs the step-by-step check against a simulated logger on loopback, or against loopback ports
 * that refuse connections, and compares the report it leaves behind with the expected text. A test
 * usually starts a logger with chosen files and faults, takes a configuration from that logger's
 * ports, runs the check with its echo switched off, and then examines one step's lines, the last
 * line and the pass result. Starting the logger has to come first, because the configuration is
 * read from it. A second, smaller fixture covers saving: it works in its own temporary folder and
 * needs no logger, since a report that stops early is enough to write out.
 */
#include "core/check/diagnose.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/base/text.h"
#include "core/link/device_connection.h"
#include "core/link/device_error.h"
#include "core/link/fetch.h"
#include "core/link/loopback_ports_testing.h"
#include "core/sessions/my_chron.h"
#include "sim/quiet_simulator_testing.h"
#include "sim/session_generator.h"
#include "sim/simulator.h"

namespace vellastra {
namespace {

using sim::SimFile;
using sim::SimOptions;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// compressBound gives the worst-case output size, so the buffer has room for whatever compress2
// produces. compress2 then sets size to the bytes really written, and the final resize drops the
// unused tail, which would otherwise look like data after the stream.
Bytes zlibOf(std::string_view text) {
  uLongf size = compressBound(static_cast<uLong>(text.size()));
  Bytes out(size);
  compress2(out.data(), &size, reinterpret_cast<const Bytef*>(text.data()),
            static_cast<uLong>(text.size()), Z_DEFAULT_COMPRESSION);
  out.resize(size);
  return out;
}

// The date, hour, laps and best lap are the same for all files, so a "newest" line can be spelled
// out in full; tests vary just the name and the bytes.
SimFile session(std::string name, Bytes bytes) {
  SimFile file;
  file.name = std::move(name);
  file.bytes = std::move(bytes);
  file.date = "18/05/2024";
  file.hour = "14:03:27";
  file.laps = 12;
  file.bestLap = "0:47.913";
  return file;
}

// The report's second line carries the system's name, which differs by platform, so the expected
// text has to ask uname for it at run time.
std::string systemName() {
  utsname system{};
  uname(&system);
  return system.sysname;
}

// Marking the address as overridden makes step 1 skip its look at the interfaces, so a test is not
// affected by them unless it sets the flag back to false. The time limits are kept small because
// several tests wait for them to run out.
LinkConfig loopbackConfig(std::uint16_t tcpPort, std::uint16_t udpPort) {
  LinkConfig config;
  config.setDevice("127.0.0.1:" + std::to_string(tcpPort));
  config.keepalivePort = udpPort;
  config.overridden = true;
  config.frameTimeout = 2.0;
  config.connectTimeout = 1.0;
  config.keepaliveInterval = 0.1;
  return config;
}

// Short waits, and no interface of this machine unless a test gives some.
SightingLimits quickOptions(const std::vector<LocalInterface>& interfaces = {}) {
  SightingLimits options;
  options.probeAttempts = 1;
  options.probeWait = 0.3;
  // The vector is captured by copy: the reference may be bound to a temporary, such as the default
  // argument, which is gone by the time the check calls this function.
  options.interfaces = [interfaces] { return interfaces; };
  return options;
}

// '*' matches any run of characters, '#' any one character.
bool matchesPattern(std::string_view text, std::string_view pattern) {
  // The whole text has to match, since an exhausted pattern accepts just an exhausted text. A '*'
  // either ends here or takes one character and stays in place. So "0.4 s" fits "*.# s": '*' takes
  // "0", the dot matches itself, '#' takes "4", and " s" is compared literally.
  if (pattern.empty()) return text.empty();
  if (pattern[0] == '*')
    return matchesPattern(text, pattern.substr(1)) ||
           (!text.empty() && matchesPattern(text.substr(1), pattern));
  // The empty test comes first, so text[0] and substr(1) are not reached with nothing left. '#'
  // accepts letters and spaces as well as digits, and neither sign can be asked for literally.
  return !text.empty() && (pattern[0] == '#' || pattern[0] == text[0]) &&
         matchesPattern(text.substr(1), pattern.substr(1));
}

// Returns the step's heading and the lines under it, or nothing when the report has no such
// heading. It relies on detail lines being indented, so that a line starting with "3. " can be
// taken as a heading.
std::vector<std::string> linesOfStep(const std::vector<std::string>& lines, int step) {
  const std::string prefix = std::to_string(step) + ". ";
  auto begin = std::find_if(lines.begin(), lines.end(),
                            [&](const std::string& line) { return line.starts_with(prefix); });
  // The search for the end starts one past the heading, which would otherwise count as its own
  // end. When no heading was found, begin is already the end and must not be advanced.
  auto end = std::find_if(
      begin == lines.end() ? begin : begin + 1, lines.end(), [](const std::string& line) {
        // The empty test guards line[0]. The blank line in front of the verdict also ends a step,
        // so the verdict is not returned as part of the last one.
        return line.empty() || (!line.starts_with(" ") && line[0] >= '1' && line[0] <= '9');
      });
  return {begin, end};
}

// A step that is present has at least its heading, so an empty result means the check did not get
// that far.
bool hasStep(const std::vector<std::string>& lines, int step) {
  return !linesOfStep(lines, step).empty();
}

class DiagnoseTest : public ::testing::Test {
 protected:
  // May be called repeatedly in one test. The new simulator is created before the assignment
  // destroys the old one, so a configuration taken earlier still describes the old logger and has
  // to be taken again.
  void startLogger(std::vector<SimFile> files, SimOptions options = {}) {
    logger_ = sim::startQuietSimulator(std::move(files), std::move(options));
  }

  // Dereferences logger_, so startLogger() must have been called before.
  LinkConfig config() const { return loopbackConfig(logger_->tcpPort(), logger_->udpPort()); }

  // The raw list bytes, as the check reads them. The logger takes one
  // connection at a time: the check that follows must not find this one
  // still held.
  Bytes listBytes() const {
    auto connection = std::make_shared<DeviceConnection>(config(), nullptr, nullptr);
    connection->open();
    TransferTrace trace;
    Bytes data;
    // Passing no file name asks for the session list instead of a session.
    Bytes list = fetch(*connection, std::nullopt, trace, data);
    connection->close();
    // This is an EXPECT because the function returns a value, and a gtest ASSERT can be used just
    // in functions returning void.
    EXPECT_TRUE(logger_->waitUntilFree(10.0)) << "the simulator still holds the connection";
    return list;
  }

  // Runs the check to its end and hands back the finished object, whose lines, failed step and
  // verdict the test then reads. The result of run() goes to passed_, which the next call
  // overwrites, so a loop has to look at it before its next round.
  Diagnose check(LinkConfig linkConfig, SightingLimits options = quickOptions()) {
    Diagnose diagnose(std::move(linkConfig), std::move(options));
    diagnose.echo = {};
    passed_ = diagnose.run();
    return diagnose;
  }
  Diagnose check() { return check(config()); }

  // Null until startLogger(); gtest builds a new fixture for each test, so no logger is carried
  // from one test to the next.
  std::unique_ptr<sim::Simulator> logger_;
  bool passed_ = false;
};

// Also the last line when step 1 failed but the later steps went through.
const std::string successVerdict = "Result: everything Vellastra needs works with this MyChron.";

class FullCheck : public DiagnoseTest, public ::testing::WithParamInterface<sim::Model> {};

// The three files are picked so that the choices show. The newest, 0007, stands in the middle of
// the list, so neither the first nor the last row would do. The smallest, 0003, is the one
// downloaded. Sizes are rounded to units of 1024: 30000 bytes read as 29 KB and 5000 as 5 KB.
TEST_P(FullCheck, WalksEveryStepToTheSuccessVerdict) {
  SimOptions options;
  options.model = GetParam();
  startLogger({session("a_0002.xrz", sim::syntheticXrz(9000, 2)),
               session("a_0007.xrz", sim::syntheticXrz(30000, 7)),
               session("a_0003.xrz", sim::syntheticXrz(5000, 3))},
              options);
  const LinkConfig linkConfig = config();
  const Diagnose diagnose = check(linkConfig);
  const std::string tcp = std::to_string(linkConfig.tcpPort);
  const std::string udp = std::to_string(linkConfig.keepalivePort);
  // The two models part in steps 2 and 4: the 5S answers the keepalive and sends 06 09 in its
  // HELLO reply, while the other stays silent and sends 06 19. Silence in step 2 gives a NOTE, and
  // the check still passes.
  const bool fiveS = GetParam() == sim::Model::fiveS;

  // '*' stands for any run of characters and '#' for any one: times, rates, bytes.
  const std::vector<std::string> expected = {
      "Vellastra diagnose",
      "kartsync 1.1.1, " + systemName() + " *, ####-##-##T##:##:##Z",
      "Logger address: 127.0.0.1, TCP " + tcp + ", keepalive UDP " + udp + " (overridden)",
      "User's language: *",
      "",
      "1. This computer on the MyChron's network",
      "   NOTE Skipped: the logger address was overridden to 127.0.0.1.",
      "2. Keepalive (UDP " + udp + ")",
      fiveS ? "   OK   The MyChron answered in * ms: 236 bytes, starting ec 00 00 00."
            : "   NOTE No answer to three keepalives. Not fatal: the original MyChron 5 never "
              "answers it, and the connection test below decides.",
      "3. Connection (TCP " + tcp + ")",
      "   OK   Connected and greeted in * ms.",
      "4. Handshake",
      fiveS ? "   OK   The MyChron answered HELLO as expected (## ## ## ## 06 09*)."
            : "   OK   The MyChron answered HELLO as expected (## ## ## ## 06 19*).",
      "5. Session list",
      "   OK   3 sessions listed (* bytes of CSV in 1 chunk, *.# s).",
      "        header: * size@16=*: *",
      "        columns: name,size,date,hour,nlap,nbest,best,pilota,track_name,veicolo,"
      "campionato,venue_type,mode,trk",
      "        newest: a_0007.xrz, 18/05/2024 14:03:27, 12 laps, best 0:47.913, 29 KB",
      "6. Test download (a_0003.xrz, not saved)",
      "   OK   5 KB in 2 chunks, *.# s (* KB/s); matches the list.",
      "        header: * size@16=5000: *",
      "        first bytes: 78 ## ## ## ## ## ## ## ...",
      "        zlib stream: inflates to *, starting 3c 68 43 4e 46 ## (an AiM XRK file, "
      "as expected)",
      "",
      successVerdict,
  };
  // Has to be an ASSERT, because the loop below indexes the report by the expected count and would
  // read past the end of a shorter one. The message prints the whole report, which shows the line
  // that is extra or absent.
  ASSERT_EQ(diagnose.lines().size(), expected.size()) << ::testing::PrintToString(diagnose.lines());
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_TRUE(matchesPattern(diagnose.lines()[i], expected[i]))
        << "line " << i << ": " << diagnose.lines()[i];
  EXPECT_TRUE(passed_);
  EXPECT_FALSE(diagnose.failedAt());
  EXPECT_EQ(diagnose.verdict(), (DiagnoseVerdict{true, std::nullopt}));
}

INSTANTIATE_TEST_SUITE_P(BothModels, FullCheck,
                         ::testing::Values(sim::Model::fiveS, sim::Model::five));

TEST_F(DiagnoseTest, StepOneReportsThisComputersAddresses) {
  // Expected after the failing cases alone; the loop appends it, so the table does not have to
  // repeat it.
  const std::vector<std::string> advice = {
      "        Switch the logger's Wi-Fi on (Menu > Wi-Fi: AUTO or ON), join its network in the "
      "Wi-Fi menu (AiM-MYC5- and its",
      "        serial number on a MyChron 5; MyChron5 ID ... on a 5S), wait until it shows as "
      "connected, then run this again.",
      "        If it is joined and still no 10.0.0.x address appears, set one by hand in the "
      "settings of that Wi-Fi connection >",
      "        IPv4: Manual, address 10.0.0.2, netmask 255.255.0.0, gateway 10.0.0.1. Set it back "
      "to Automatic (DHCP)",
      "        afterwards. If the logger's Menu > Wi-Fi page shows an address other than "
      "10.0.0.1, add --device <that address>.",
  };
  const std::string failLine =
      "   FAIL No 127.0.0.x address, so this computer is not on the MyChron's Wi-Fi.";
  const struct {
    const char* what;
    std::vector<LocalInterface> interfaces;
    bool overridden;
    std::vector<std::string> step;
  } cases[] = {
      {"on the subnet",
       {{"wlan0", "192.168.1.5"}, {"en0", "127.0.0.7"}},
       false,
       {"1. This computer on the MyChron's network", "   OK   127.0.0.7 on en0."}},
      {"overridden",
       {{"wlan0", "192.168.1.5"}},
       true,
       {"1. This computer on the MyChron's network",
        "   NOTE Skipped: the logger address was overridden to 127.0.0.1."}},
      {"elsewhere",
       {{"wlan0", "192.168.1.5"}, {"eth1", "172.16.0.2"}},
       false,
       {"1. This computer on the MyChron's network", failLine,
        "        Addresses this computer has: 192.168.1.5 (wlan0), 172.16.0.2 (eth1)."}},
      {"no interface",
       {},
       false,
       {"1. This computer on the MyChron's network", failLine,
        "        Addresses this computer has: none."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh logger each time: one that has just been left takes a moment to listen again.
    startLogger({session("a_0001.xrz", sim::syntheticXrz(4000, 1))});
    LinkConfig linkConfig = config();
    linkConfig.overridden = c.overridden;
    const Diagnose diagnose = check(linkConfig, quickOptions(c.interfaces));
    std::vector<std::string> expected = c.step;
    // A passing or skipped step has two lines, the heading and its outcome. A failing one has a
    // third with the addresses, so the count alone tells the cases apart.
    const bool failed = expected.size() > 2;
    if (failed) expected.insert(expected.end(), advice.begin(), advice.end());
    EXPECT_EQ(linesOfStep(diagnose.lines(), 1), expected);
    // failedAt() keeps step 1 even though the run goes on and passes, so it must not be read as
    // the step where the check stopped; verdict() tells that.
    EXPECT_EQ(diagnose.failedAt(),
              failed ? std::optional(DiagnoseStep::thisComputer) : std::nullopt);
    // Step 1 only reports: the rest of the check decides.
    EXPECT_TRUE(passed_);
    EXPECT_EQ(diagnose.lines().back(), successVerdict);
  }
}

TEST_F(DiagnoseTest, NothingListeningStopsAtStepThreeWithTheAdvice) {
  const LoopbackPort tcp(SOCK_STREAM), udp(SOCK_DGRAM);
  // The advice is taken from the error class itself, so rewording it there does not break this
  // test. The message is left empty because just the advice is used.
  const std::string advice = "        " + DeviceError::unreachable("").advice();
  const std::string refused = "   FAIL 127.0.0.1 refused the connection on port " +
                              std::to_string(tcp.port()) +
                              ". The MyChron takes one connection at a time, so Race Studio (or "
                              "another copy of this helper) may be holding it.";
  // Both cases are refused in the same way, but the outcome of step 1 changes the wording. With an
  // address on the network, step 3 adds the firewall hint and the verdict points to the advice;
  // without one, the hint is dropped and the verdict names step 1 as the likely reason.
  const struct {
    const char* what;
    std::vector<LocalInterface> interfaces;
    std::vector<std::string> step;
    std::string verdict;
  } cases[] = {
      {"on the logger's network",
       {{"en0", "127.0.0.2"}},
       {"3. Connection (TCP " + std::to_string(tcp.port()) + ")", refused, advice,
        "        This computer is on the MyChron's network, so a firewall may be blocking local "
        "network access: in its",
        "        settings, allow " + Wording::localNetworkApp + " to reach the MyChron."},
       "Result: stopped at step 3. The advice under that step says what to try next."},
      {"not on it",
       {},
       {"3. Connection (TCP " + std::to_string(tcp.port()) + ")", refused, advice},
       "Result: stopped at step 3. Step 1 is the likely reason: this computer is not on the "
       "MyChron's Wi-Fi."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LinkConfig linkConfig = loopbackConfig(tcp.port(), udp.port());
    // Without this, step 1 would be skipped and the interfaces of the two cases would make no
    // difference.
    linkConfig.overridden = false;
    const Diagnose diagnose = check(linkConfig, quickOptions(c.interfaces));
    EXPECT_FALSE(passed_);
    EXPECT_THAT(linesOfStep(diagnose.lines(), 2),
                ElementsAre(StartsWith("2. Keepalive"), StartsWith("   NOTE No answer")));
    EXPECT_EQ(linesOfStep(diagnose.lines(), 3), c.step);
    EXPECT_FALSE(hasStep(diagnose.lines(), 4));
    EXPECT_THAT(std::vector<std::string>(diagnose.lines().end() - 2, diagnose.lines().end()),
                ElementsAre("", c.verdict));
  }
}

// The greeting belongs to the connection step: a logger that accepts the connection but stays
// silent fails step 3, and step 4 merely judges a reply that has already come. The advice is the
// one for a stalled logger, not for an unreachable one.
TEST_F(DiagnoseTest, ALoggerThatNeverGreetsStopsAtStepThree) {
  SimOptions options;
  options.neverAnswerHello = true;
  startLogger({}, options);
  LinkConfig linkConfig = config();
  // The check waits this long for the greeting that never comes, so the usual 2.0 would just slow
  // the test down.
  linkConfig.frameTimeout = 0.3;
  const Diagnose diagnose = check(linkConfig);
  EXPECT_FALSE(passed_);
  EXPECT_THAT(linesOfStep(diagnose.lines(), 3),
              ElementsAre(StartsWith("3. Connection"), HasSubstr("   FAIL The MyChron "),
                          "        " + DeviceError::stalled("").advice()));
  EXPECT_EQ(diagnose.lines().back(),
            "Result: stopped at step 3. The advice under that step says what to try next.");
  EXPECT_EQ(diagnose.verdict(), (DiagnoseVerdict{false, DiagnoseStep::connection}));
}

// The remark appears when the length or the first byte differs from the 5S answer, and the step is
// still OK. The cases break one at a time: three bytes that do start with ec, then the full 236
// bytes starting with 11. The short reply also shows that no more bytes are printed than came.
TEST_F(DiagnoseTest, KeepaliveAnswersOtherThanTheFiveSGetARemark) {
  const std::string remark =
      " (the MyChron 5S sends 236 bytes starting ec 00 00 00; this is different but may be "
      "normal for this model).";
  Bytes longReply(236, 0);
  longReply[0] = 0xEC;
  const struct {
    const char* what;
    Bytes reply;
    std::string ending;
  } cases[] = {
      {"the 5S answer", longReply, ": 236 bytes, starting ec 00 00 00."},
      {"short", {0xEC, 0x01, 0x02}, ": 3 bytes, starting ec 01 02" + remark},
      {"other first byte", Bytes(236, 0x11), ": 236 bytes, starting 11 11 11 11" + remark},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SimOptions options;
    options.keepaliveReply = c.reply;
    startLogger({}, options);
    const Diagnose diagnose = check();
    const auto step = linesOfStep(diagnose.lines(), 2);
    ASSERT_EQ(step.size(), 2u);
    EXPECT_THAT(step[1], StartsWith("   OK   The MyChron answered in "));
    // Only the ending is compared, because the answer time in front of it changes from run to run.
    EXPECT_TRUE(step[1].ends_with(c.ending)) << step[1];
  }
}

TEST_F(DiagnoseTest, HandshakeJudgesTheHelloReply) {
  // The fifth and sixth bytes decide, and bytes after them do not matter: 06 09 passes with two
  // more bytes behind it, and 06 19 passes with none. The last payload has just five bytes, so
  // there is no sixth to compare and it must end in the NOTE.
  const struct {
    Bytes payload;
    std::string line;
  } cases[] = {
      {{0, 0, 0, 0, 0x06, 0x09, 0, 0},
       "   OK   The MyChron answered HELLO as expected (00 00 00 00 06 09 00 00)."},
      {{0, 0, 0, 0, 0x06, 0x19},
       "   OK   The MyChron answered HELLO as expected (00 00 00 00 06 19)."},
      {{0, 0, 0, 0, 0x06, 0x08},
       "   NOTE The MyChron answered HELLO with 00 00 00 00 06 08; a 5S answers ... 06 09 ... "
       "and an original MyChron 5 ... 06 19 .... Carrying on."},
      {{0, 0, 0, 0, 0x06},
       "   NOTE The MyChron answered HELLO with 00 00 00 00 06; a 5S answers ... 06 09 ... "
       "and an original MyChron 5 ... 06 19 .... Carrying on."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    SimOptions options;
    options.helloReplyPayload = c.payload;
    startLogger({}, options);
    const Diagnose diagnose = check();
    EXPECT_THAT(linesOfStep(diagnose.lines(), 4), ElementsAre("4. Handshake", c.line));
    EXPECT_TRUE(passed_);  // step 4 only reports
  }
}

// No rows at all is a valid answer from a new logger, unlike rows of which none can be used. With
// no session to pick, the heading of step 6 carries no file name.
TEST_F(DiagnoseTest, AnEmptyListSkipsTheDownloadAndSucceeds) {
  startLogger({});
  const Diagnose diagnose = check();
  EXPECT_TRUE(passed_);
  EXPECT_THAT(linesOfStep(diagnose.lines(), 5)[1], StartsWith("   OK   0 sessions listed ("));
  EXPECT_THAT(linesOfStep(diagnose.lines(), 6),
              ElementsAre("6. Test download",
                          "   NOTE Skipped: the MyChron has no sessions yet. Record one and run "
                          "this again."));
  EXPECT_EQ(diagnose.lines().back(), successVerdict);
}

TEST_F(DiagnoseTest, RowsNamingNoSessionFileStopAtStepFive) {
  SimOptions options;
  // The third name is refused although it ends in .xrz. None of these rows is taken for a header
  // either, so all four count as skipped.
  options.listBytes =
      bytesOf("notes.txt,10,18/05/2024\nreadme,20\n\"a.b.xrz\",30\nnotes2.txt,40\n");
  startLogger({}, options);
  // The expected size and byte dump are computed from what the logger really sends. This has to
  // happen before the check, as the logger serves one connection at a time.
  const Bytes list = listBytes();
  const Diagnose diagnose = check();
  EXPECT_FALSE(passed_);
  const auto step = linesOfStep(diagnose.lines(), 5);
  ASSERT_EQ(step.size(), 6u);
  EXPECT_THAT(step[1], StartsWith("   FAIL 0 sessions listed (" + std::to_string(list.size()) +
                                  " bytes of CSV in 1 chunk, "));
  EXPECT_THAT(step[3], StartsWith("        columns: no header row; read in the 5S order name,"));
  EXPECT_EQ(step[4], "        4 rows did not name a session file and were skipped.");
  EXPECT_EQ(step[5], "        The list had rows but none named a session file. First bytes: " +
                         hex(list, 48));
  // The text above is 61 bytes long and the dump stops after 48, so it must end in the mark for a
  // cut.
  EXPECT_THAT(step[5], HasSubstr(" ..."));
  EXPECT_FALSE(hasStep(diagnose.lines(), 6));
  EXPECT_EQ(diagnose.lines().back(),
            "Result: stopped at step 5. The advice under that step says what to try next.");
  EXPECT_EQ(diagnose.verdict(), (DiagnoseVerdict{false, DiagnoseStep::sessionList}));
}

TEST_F(DiagnoseTest, SessionListNotesSkippedRowsAndTheNewest) {
  SimOptions options;
  // b_0009 and c_0009 tie on number, and b wins by its place although c has the later date. There
  // is no hour column, so the date is followed by a lone space before the comma, and the empty
  // nlap cell reads as "laps not listed".
  options.listBytes = bytesOf(
      "Name,Size,Date,nlap\n"
      "a_0004.xrk,10,,\n"
      "notes.txt,5\n"
      "b_0009.xrk,10,01/06/2024,\n"
      "c_0009.xrk,10,02/06/2024,3\n");
  // The files have to exist under the listed names, since step 6 downloads one of them and the
  // check would not pass without it.
  startLogger({session("a_0004.xrk", Bytes(10, 1)), session("b_0009.xrk", Bytes(10, 2)),
               session("c_0009.xrk", Bytes(10, 3))},
              options);
  const Diagnose diagnose = check();
  EXPECT_TRUE(passed_);
  const auto step = linesOfStep(diagnose.lines(), 5);
  ASSERT_EQ(step.size(), 6u);
  EXPECT_THAT(step[1], StartsWith("   OK   3 sessions listed ("));
  EXPECT_EQ(step[3], "        columns: Name,Size,Date,nlap");
  EXPECT_EQ(step[4], "        1 row did not name a session file and were skipped.");
  // Equal sequence numbers: the first listed is the newest.
  EXPECT_EQ(step[5],
            "        newest: b_0009.xrk, 01/06/2024 , laps not listed, best not listed, 10 B");
}

// The logger's cells reach the report, the terminal and the saved file as
// text: an escape that would retitle the window or clear the screen is
// written out, never sent.
TEST_F(DiagnoseTest, ControlCharactersFromTheLoggerAreEscaped) {
  SimOptions options;
  // One escape sits in a column name and one in a date cell, so both the "columns" and the
  // "newest" line are tested. In C++ a \x escape runs on over all hex digits that follow; here
  // '[', ']' and ',' end it, which a changed text must keep in mind.
  options.listBytes = bytesOf(
      "Name,Size,Date,nlap,Note\x1b[2J\n"
      "a_0001.xrk,10,\x1b]0;owned\x07,,\n");
  startLogger({session("a_0001.xrk", Bytes(10, 1))}, options);
  const Diagnose diagnose = check();
  EXPECT_TRUE(passed_);
  const auto step = linesOfStep(diagnose.lines(), 5);
  ASSERT_EQ(step.size(), 5u);
  EXPECT_EQ(step[3], "        columns: Name,Size,Date,nlap,Note\\u001b[2J");
  EXPECT_EQ(
      step[4],
      "        newest: a_0001.xrk, \\u001b]0;owned\\u0007 , laps not listed, best not listed, "
      "10 B");

  // The process id keeps test processes running at the same time out of each other's folder.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("diagnose-escape-" + std::to_string(::getpid()));
  const auto path = diagnose.saveReport(folder, std::chrono::system_clock::now());
  std::ifstream in(path, std::ios::binary);
  const std::string saved{std::istreambuf_iterator<char>(in), {}};
  std::filesystem::remove_all(folder);
  EXPECT_THAT(saved, HasSubstr("\\u001b]0;owned\\u0007"));
  // Looks for the raw bytes themselves, since finding the escaped form would not rule out that the
  // unescaped one was written too.
  EXPECT_EQ(saved.find('\x1b'), std::string::npos);
  EXPECT_EQ(saved.find('\x07'), std::string::npos);
}

TEST_F(DiagnoseTest, TestDownloadTakesTheSmallestListedSize) {
  SimOptions options;
  // a_0002 has no size in the list and is passed over, although its 10 bytes make it the smallest
  // file. a_0003 and a_0004 tie at 300 and the first listed is taken. It really holds 299 bytes,
  // and such a difference is mentioned but does not fail the step.
  options.listBytes = bytesOf(
      "name,size\n"
      "a_0001.xrk,900\n"
      "a_0002.xrk,\n"
      "a_0003.xrk,300\n"
      "a_0004.xrk,300\n");
  startLogger({session("a_0001.xrk", Bytes(900, 1)), session("a_0002.xrk", Bytes(10, 2)),
               session("a_0003.xrk", Bytes(299, 3)), session("a_0004.xrk", Bytes(300, 4))},
              options);
  const Diagnose diagnose = check();
  EXPECT_TRUE(passed_);
  const auto step = linesOfStep(diagnose.lines(), 6);
  ASSERT_GE(step.size(), 2u);
  EXPECT_EQ(step[0], "6. Test download (a_0003.xrk, not saved)");
  EXPECT_THAT(step[1], StartsWith("   OK   299 B in 1 chunk, "));
  EXPECT_TRUE(step[1].ends_with("; the list said 300.")) << step[1];
}

TEST_F(DiagnoseTest, SizeNoteWhenTheListGivesNoSize) {
  SimOptions options;
  // With no sizes to compare, a session is still picked and downloaded.
  options.listWithoutSizes = true;
  startLogger({session("a_0001.xrk", Bytes(50, 1))}, options);
  const Diagnose diagnose = check();
  EXPECT_TRUE(linesOfStep(diagnose.lines(), 6).at(1).ends_with("; the list gives no size."));
}

TEST_F(DiagnoseTest, DescribesWhatTheDownloadedSessionHolds) {
  // Half of a valid stream keeps the zlib header but cannot be inflated to the end, which tells
  // this case apart from data that is no zlib at all.
  Bytes broken = zlibOf(std::string(3000, 'q'));
  broken.resize(broken.size() / 2);
  // The five characters of "<hCNF" are 3c 68 43 4e 46, and the sixth byte shown, 7a, is the first
  // 'z'. Inflated, this makes 2005 bytes, which is rounded to 2 KB.
  const Bytes xrk = zlibOf("<hCNF" + std::string(2000, 'z'));
  const struct {
    const char* what;
    Bytes bytes;
    std::string line;
  } cases[] = {
      {"an XRK session", xrk,
       "        zlib stream: inflates to 2 KB, starting 3c 68 43 4e 46 7a (an AiM XRK file, as "
       "expected)"},
      {"other zlib data", zlibOf("hello there"),
       "        zlib stream: inflates to 11 B, starting 68 65 6c 6c 6f 20"},
      {"a broken zlib stream", broken,
       "        zlib header present, but Foundation could not inflate it here (the website does "
       "its own inflating)."},
      {"no zlib at all", bytesOf("plain text, not compressed"),
       "        This is not a zlib stream. The website expects .xrz sessions to be "
       "zlib-compressed XRK; send this report back."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    startLogger({session("a_0001.xrk", c.bytes)});
    const Diagnose diagnose = check();
    const auto step = linesOfStep(diagnose.lines(), 6);
    ASSERT_EQ(step.size(), 5u);
    EXPECT_EQ(step[3], "        first bytes: " + hex(c.bytes, 8));
    EXPECT_EQ(step[4], c.line);
    EXPECT_TRUE(passed_);  // the content is information only
    EXPECT_EQ(diagnose.lines().back(), successVerdict);
  }
}

TEST_F(DiagnoseTest, AFailedTestDownloadStopsAtStepSix) {
  SimOptions options;
  // The fault strikes the data reply of the download, so the list in step 5 still gets through.
  // The heading then lacks the ", not saved" that a completed download shows.
  options.garbageOnce = true;
  options.faultReply = sim::FaultReply::data;
  startLogger({session("a_0001.xrk", Bytes(100, 1))}, options);
  const Diagnose diagnose = check();
  EXPECT_FALSE(passed_);
  EXPECT_THAT(linesOfStep(diagnose.lines(), 6),
              ElementsAre("6. Test download (a_0001.xrk)",
                          StartsWith("   FAIL The MyChron's reply could not be read: "),
                          "        " + DeviceError::unexpected("").advice()));
  EXPECT_EQ(diagnose.lines().back(),
            "Result: stopped at step 6. The advice under that step says what to try next.");
}

// A transfer that completes with no bytes counts as a failure, even though no error was raised on
// the way.
TEST_F(DiagnoseTest, AnEmptyDownloadFailsStepSix) {
  startLogger({session("a_0001.xrk", {})});
  const Diagnose diagnose = check();
  EXPECT_FALSE(passed_);
  const auto step = linesOfStep(diagnose.lines(), 6);
  ASSERT_GE(step.size(), 2u);
  EXPECT_THAT(step[1], StartsWith("   FAIL 0 B in 0 chunks, "));
  // What came is still described before the check stops.
  EXPECT_THAT(std::vector<std::string>(step.end() - 2, step.end()),
              ElementsAre("        first bytes: ",
                          "        This is not a zlib stream. The website expects .xrz sessions "
                          "to be zlib-compressed XRK; send this report back."));
  EXPECT_EQ(diagnose.lines().back(),
            "Result: stopped at step 6. The advice under that step says what to try next.");
}

// The 10000 bytes at 20000 a second leave time for about ten keepalives at the interval of 0.05,
// so asking for three leaves plenty of room on a slow machine.
TEST_F(DiagnoseTest, KeepaliveRunsFromStepThreeUntilTheEnd) {
  SimOptions options;
  options.rateLimit = 20000;  // the download takes about half a second
  startLogger({session("a_0001.xrk", Bytes(10000, 1))}, options);
  LinkConfig linkConfig = config();
  linkConfig.keepaliveInterval = 0.05;
  check(linkConfig);
  ASSERT_TRUE(passed_);
  const std::int64_t atEnd = logger_->keepalivesAnswered();
  EXPECT_GE(atEnd, 3);  // the probe's, then the running keepalive's
  // Six intervals pass here. A keepalive still running after the check would add about six
  // answers, well above the one allowed below.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LE(logger_->keepalivesAnswered(), atEnd + 1);  // at most one already under way
}

TEST_F(DiagnoseTest, TheConnectionIsClosedAtTheEnd) {
  startLogger({session("a_0001.xrk", Bytes(100, 1))});
  check();
  ASSERT_TRUE(passed_);
  // The logger takes one connection at a time: it greets again only once the
  // check's connection is gone.
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  bool greeted = false;
  // Asks again until the deadline because the logger may notice the closed connection a little
  // later than the check returns; a single attempt could fail for that reason alone.
  while (!greeted && Clock::now() < deadline) {
    greeted = MyChron::greets(config(), 0.5);
    if (!greeted) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(greeted);
}

TEST_F(DiagnoseTest, EchoPrintsEachLineAsItIsAdded) {
  // A refused connection is enough here: the run stops at step 3 but still adds the header,
  // several steps and the verdict.
  const LoopbackPort tcp(SOCK_STREAM), udp(SOCK_DGRAM);
  for (bool echo : {true, false}) {
    Diagnose diagnose(loopbackConfig(tcp.port(), udp.port()), quickOptions());
    // The other round keeps the default echo, so it is the real printing to standard output that
    // gets captured.
    if (!echo) diagnose.echo = {};
    ::testing::internal::CaptureStdout();
    diagnose.run();
    const std::string printed = ::testing::internal::GetCapturedStdout();
    std::string all;
    for (const auto& line : diagnose.lines()) all += line + "\n";
    EXPECT_EQ(printed, echo ? all : "");
  }
}

class SaveReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name together give each test its own folder, also when tests
    // run side by side.
    folder_ = std::filesystem::temp_directory_path() /
              ("diagnose-test-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier, interrupted run may have left. The folder itself is not created, so
    // that a test can see saveReport() do it.
    std::filesystem::remove_all(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Reads in binary mode, so the line ends are compared exactly as written.
  static std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // The ports belong to the caller and have to outlive the run, since the check connects to them.
  // The result is a finished report that stopped at step 3.
  static Diagnose reportWith(const LoopbackPort& tcp, const LoopbackPort& udp) {
    Diagnose diagnose(loopbackConfig(tcp.port(), udp.port()), quickOptions());
    diagnose.echo = {};
    diagnose.run();
    return diagnose;
  }

  std::filesystem::path folder_;
};

std::chrono::system_clock::time_point localTime(int year, int month, int day, int hour, int minute,
                                                int second) {
  // std::tm counts years from 1900 and months from 0, so March 2024 becomes 124 and 2. Going
  // through local time makes the expected file names hold in whatever time zone the test runs.
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  // Lets mktime find out whether summer time applies on that date; a fixed 0 would shift the hour
  // by one where it does.
  local.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

TEST_F(SaveReportTest, NamesTheFileByLocalTimeAndWritesEveryLine) {
  const LoopbackPort tcp(SOCK_STREAM), udp(SOCK_DGRAM);
  const Diagnose diagnose = reportWith(tcp, udp);
  // Neither folder exists yet, so both levels have to be created. The extra 900 milliseconds must
  // be cut off, not rounded: 09:05:02.9 still gives 090502.
  const auto path =
      diagnose.saveReport(folder_ / "nested" / "deeper",
                          localTime(2024, 3, 7, 9, 5, 2) + std::chrono::milliseconds(900));
  EXPECT_EQ(path, folder_ / "nested" / "deeper" / "kartsync-diagnose-20240307-090502.txt");
  std::string expected;
  for (const auto& line : diagnose.lines()) expected += line + "\n";
  EXPECT_EQ(contents(path), expected);
  // The address counts as overridden, so step 1 is skipped and the verdict points to the advice
  // under step 3 instead of blaming the network.
  EXPECT_TRUE(expected.ends_with("try next.\n"));
}

TEST_F(SaveReportTest, ASecondSaveInTheSameSecondReplacesTheFirst) {
  const LoopbackPort tcp(SOCK_STREAM), udp(SOCK_DGRAM);
  const auto at = localTime(2024, 12, 31, 23, 59, 59);
  std::filesystem::create_directories(folder_);
  // A check that was never run has no lines, and its file still gets the closing line feed. Both
  // saves use the same second and so the same name.
  const auto first = Diagnose(LinkConfig(), quickOptions()).saveReport(folder_, at);
  EXPECT_EQ(contents(first), "\n");  // no lines: just the final line feed
  const Diagnose diagnose = reportWith(tcp, udp);
  const auto second = diagnose.saveReport(folder_, at);
  EXPECT_EQ(second, first);
  EXPECT_THAT(contents(second), StartsWith("Vellastra diagnose\n"));
  // Nothing but the report is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_), {}), 1);
}

TEST_F(SaveReportTest, PassesOnFileSystemErrors) {
  std::filesystem::create_directories(folder_);
  // The unnamed stream is closed at the end of this statement, so the file is complete before the
  // saves below meet it. It stands where a folder is needed, first as the folder itself and then
  // as its parent.
  std::ofstream(folder_ / "file") << "x";
  const Diagnose diagnose(LinkConfig(), quickOptions());
  EXPECT_THROW(diagnose.saveReport(folder_ / "file", std::chrono::system_clock::now()),
               std::filesystem::filesystem_error);
  EXPECT_THROW(diagnose.saveReport(folder_ / "file" / "below", std::chrono::system_clock::now()),
               std::filesystem::filesystem_error);
}

}  // namespace
}  // namespace vellastra
