/*
 * Checks the link to a logger in numbered steps and builds a plain-text report along the way.
 * run() goes from the local network address and the keepalive probe to the TCP connection,
 * handshake, session list and one test download. The first two steps never end the run, while a
 * failed connection, list or download does. The TCP steps share one connection and must keep their
 * order, since each uses what the one before left. Report lines pass through say(), which echoes
 * and stores them for saveReport(). A failure in step 1 is remembered in failedAt_ so that
 * stopAt() can explain a later stop by it.
 */
#include "core/check/diagnose.h"
#include "core/base/translation.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/base/clock.h"
#include "core/base/durable_file.h"
#include "core/base/platform_words.h"
#include "core/base/scope_exit.h"
#include "core/base/text.h"
#include "core/check/zlib_inflate.h"
#include "core/gate/sighting_steps.h"
#include "core/link/device_connection.h"
#include "core/link/device_error.h"
#include "core/link/fetch.h"
#include "core/link/keepalive.h"
#include "core/link/message_layout.h"
#include "core/sessions/my_chron.h"
#include "core/sessions/session_info.h"
#include "core/sessions/session_list.h"

namespace vellastra {

namespace {

// "10.0.0" for 10.0.0.1.
std::string subnetOf(const std::string& host) {
  std::vector<std::string> pieces = dottedPieces(host);
  // Cuts only longer hosts: resizing a shorter one would add empty pieces, so "10.0" would come
  // out as "10.0." with a stray dot.
  if (pieces.size() > 3) pieces.resize(3);
  return join(pieces, ".");
}

std::string addressList(const std::vector<LocalInterface>& interfaces) {
  if (interfaces.empty()) return "none";
  std::vector<std::string> entries;
  for (const auto& interface : interfaces)
    entries.push_back(interface.address + " (" + interface.name + ")");
  return join(entries, ", ");
}

// The running system, e.g. ", Linux 6.1.0".
std::string systemDescription() {
  utsname system{};
  // Both results begin with a comma because sayHeader() puts them straight after the link version.
  if (uname(&system) != 0) return ", unknown system";
  return ", " + std::string(system.sysname) + " " + system.release;
}

std::string isoUtc(std::chrono::system_clock::time_point at) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[96];
  // tm counts years from 1900 and months from 0, hence the two offsets.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text;
}

// The count is clamped first, so a reply shorter than asked for is shown whole instead of being
// read past its end.
std::string firstBytesHex(ByteView bytes, std::size_t count) {
  return hex(bytes.first(std::min(count, bytes.size())), count);
}

// The list must not be empty, since the iterator is dereferenced unchecked. The result refers to
// an element of the caller's vector and lasts no longer than that element.
const SessionInfo& newestOf(const std::vector<SessionInfo>& sessions) {
  // max_element keeps the first of equals.
  return *std::max_element(sessions.begin(), sessions.end(), earlierInSequence);
}

// The smallest listed size; a session without a size counts as larger than
// any size, and the first of equals wins.
const SessionInfo& smallestOf(const std::vector<SessionInfo>& sessions) {
  // Needs a non-empty list too; checkLogger() turns to skipTestDownload() before an empty one can
  // get here.
  return *std::min_element(sessions.begin(), sessions.end(),
                           [](const SessionInfo& a, const SessionInfo& b) {
                             // With sizes none, 500 and 300, 500 replaces the unsized first entry
                             // and 300 then replaces 500. Two unsized sessions compare false both
                             // ways, which makes them equals, as the algorithm's ordering rules
                             // require.
                             if (!b.bytes) return a.bytes.has_value();
                             return a.bytes && *a.bytes < *b.bytes;
                           });
}

// Only words the comparison for the report. A size that differs from the list does not fail the
// download step; only zero bytes do.
std::string sizeNote(const SessionInfo& session, std::size_t received) {
  if (!session.bytes) return "the list gives no size";
  if (*session.bytes == static_cast<std::int64_t>(received)) return "matches the list";
  return "the list said " + std::to_string(*session.bytes);
}

// The commas split these literals into two report lines that together form one sentence, so their
// order matters.
const char* const joinNetworkAdvice[] = {
    "Switch the logger's Wi-Fi on (Menu > Wi-Fi: AUTO or ON), join its network in the Wi-Fi "
    "menu (AiM-MYC5- and its",
    "serial number on a MyChron 5; MyChron5 ID ... on a 5S), wait until it shows as connected, "
    "then run this again.",
};

std::string thisComputer() { return std::string(platformWords().thisComputer); }

}  // namespace

Sentence offLoggerNetworkText(const std::string& host) {
  return {marked("No {1}.x address, so {2} is not on the MyChron's Wi-Fi."),
          {subnetOf(host), Sentence(platformWords().thisComputer.data(), {})}};
}

std::vector<std::string> joinLoggerNetworkAdvice(bool manualAddress) {
  std::vector<std::string> lines(std::begin(joinNetworkAdvice), std::end(joinNetworkAdvice));
  // The platform's lines on setting an address by hand come after the general advice, and only for
  // callers that ask for them.
  if (manualAddress) {
    for (std::string_view line : platformWords().manualAddressAdvice) lines.emplace_back(line);
  }
  return lines;
}

// Only stores the settings; nothing is contacted until run().
Diagnose::Diagnose(LinkConfig config, SightingLimits limits)
    : config_(std::move(config)), limits_(std::move(limits)) {}

const std::vector<std::string>& Diagnose::lines() const { return lines_; }
const LinkConfig& Diagnose::config() const { return config_; }
// Set by checkThisComputer() alone. A stop at a later step shows in verdict() instead, so the two
// can name different steps.
const std::optional<DiagnoseStep>& Diagnose::failedAt() const { return failedAt_; }

// Empty until run() reaches succeed() or stopAt().
const std::optional<DiagnoseVerdict>& Diagnose::verdict() const { return verdict_; }

// Lines quote the logger (list cells, frame tags, its messages); escaped, its
// bytes can neither break the report's lines nor drive the terminal.
void Diagnose::printLine(const std::string& line) { std::cout << line << std::endl; }

void Diagnose::say(std::string line) {
  // Escaping comes before both uses, so the echoed line and the stored one are the same. The move
  // must stay last because echo still reads the line.
  line = escapeControls(line);
  if (echo) echo(line);
  lines_.push_back(std::move(line));
}

void Diagnose::sayStep(DiagnoseStep step, const std::string& title) {
  // The enum's numeric value is the number the reader sees, and stopAt() has "Step 1" written out
  // in its text, so renumbering the steps changes the report.
  say(std::to_string(static_cast<int>(step)) + ". " + title);
}

void Diagnose::sayStatus(const std::string& word, const std::string& detail) {
  std::string padded = word;
  // Three spaces, a word padded to four and one more space put the detail at column 8, in line
  // with sayIndented(). The max keeps resize() from cutting a word longer than four letters.
  padded.resize(std::max<std::size_t>(4, word.size()), ' ');
  say("   " + padded + " " + detail);
}

void Diagnose::sayIndented(const std::string& text) { say("        " + text); }

void Diagnose::sayError(const std::exception& error) {
  // A DeviceError brings its own advice, which goes on a second line. Any other exception has only
  // its what() text.
  if (const auto* device = dynamic_cast<const DeviceError*>(&error)) {
    sayStatus("FAIL", device->description());
    sayIndented(device->advice());
  } else {
    sayStatus("FAIL", error.what());
  }
}

bool Diagnose::run() {
  sayHeader();
  // A failure here does not stop the run. The result is kept because connect() words its advice by
  // whether this computer is on the logger's network.
  const bool onDeviceNetwork = checkThisComputer().has_value();
  checkKeepalive();
  const std::optional<DiagnoseStep> stoppedAt = checkLogger(onDeviceNetwork);
  return stoppedAt ? stopAt(*stoppedAt) : succeed();
}

void Diagnose::sayHeader() {
  const auto start = std::chrono::system_clock::now();
  say("Vellastra diagnose");
  say(Wording::runner + " " + std::string(linkVersion) + systemDescription() + ", " +
      isoUtc(start));
  say("Logger address: " + config_.deviceHost + ", TCP " + std::to_string(config_.tcpPort) +
      ", keepalive UDP " + std::to_string(config_.keepalivePort) +
      (config_.overridden ? " (overridden)" : ""));
  // The report stays English for whoever helps; this says what the user reads.
  say("User's language: " + userLanguage());
  say("");
}

std::optional<LocalInterface> Diagnose::checkThisComputer() {
  // Without an interfaces callback the list is simply empty.
  const std::vector<LocalInterface> interfaces =
      limits_.interfaces ? limits_.interfaces() : std::vector<LocalInterface>{};
  auto local = localInterfaceFor(config_.deviceHost, interfaces);
  sayStep(DiagnoseStep::thisComputer,
          std::string(platformWords().thisComputerStart) + " on the MyChron's network");
  // A matching interface counts as OK even for an overridden address; the override matters only
  // when none matches. That case gets a NOTE and leaves failedAt_ unset, so stopAt() will not
  // blame the network for a later stop.
  if (local) {
    sayStatus("OK", local->address + " on " + local->name + ".");
  } else if (config_.overridden) {
    sayStatus("NOTE", "Skipped: the logger address was overridden to " + config_.deviceHost + ".");
  } else {
    sayStatus("FAIL", offLoggerNetworkText(config_.deviceHost).english());
    sayIndented("Addresses " + thisComputer() + " has: " + addressList(interfaces) + ".");
    for (const std::string& line : joinLoggerNetworkAdvice(true)) sayIndented(line);
    if (!failedAt_) failedAt_ = DiagnoseStep::thisComputer;
  }
  return local;
}

void Diagnose::checkKeepalive() {
  // The probe runs before the heading is written, so heading and result appear together. The
  // connection, list and download steps do the same.
  const std::optional<KeepaliveAnswer> answer = probeLogger(config_, limits_);
  sayStep(DiagnoseStep::keepalive, "Keepalive (UDP " + std::to_string(config_.keepalivePort) + ")");
  if (!answer) {
    sayStatus("NOTE",
              "No answer to three keepalives. Not fatal: the original MyChron 5 never answers "
              "it, and the connection test below decides.");
    return;
  }
  const Bytes& reply = answer->reply;
  // The size is compared first, so an empty reply is never indexed. An unusual reply still gets OK
  // and only adds a remark.
  const bool usual = reply.size() == 236 && reply[0] == 0xEC;
  sayStatus("OK", "The MyChron answered in " + formatFixed(answer->seconds * 1000.0, 0) + " ms: " +
                      std::to_string(reply.size()) + " bytes, starting " + firstBytesHex(reply, 4) +
                      (usual ? ""
                             : " (the MyChron 5S sends 236 bytes starting ec 00 00 00; this is "
                               "different but may be normal for this model)") +
                      ".");
}

// Steps 3 to 6, on one connection watched by a keepalive that runs until the
// check ends. Returns the step at which the check stopped, if it did.
std::optional<DiagnoseStep> Diagnose::checkLogger(bool onDeviceNetwork) {
  auto keepalive = std::make_shared<Keepalive>(config_.deviceHost, config_.keepalivePort,
                                               config_.keepaliveInterval);
  keepalive->start();
  auto connection = std::make_shared<DeviceConnection>(config_, keepalive, nullptr);
  // Declared after the keepalive and the connection, so it runs before either is released, on each
  // return below and on an exception. The connection is closed while its keepalive is still
  // running.
  const ScopeExit finish([&] {
    connection->close();
    keepalive->stop();
  });

  if (!connect(*connection, onDeviceNetwork)) return DiagnoseStep::connection;
  checkHandshake(*connection);
  const auto sessions = readSessionList(*connection);
  if (!sessions) return DiagnoseStep::sessionList;
  // No sessions is a success, not a stop. This test must come before testDownload(), which picks
  // an element from the list.
  if (sessions->empty()) {
    skipTestDownload();
    return std::nullopt;
  }
  if (!testDownload(*connection, *sessions)) return DiagnoseStep::testDownload;
  return std::nullopt;
}

bool Diagnose::connect(DeviceConnection& connection, bool onDeviceNetwork) {
  const auto start = Clock::now();
  try {
    // The DeviceError handler has to stand before the general one, which would otherwise catch it
    // too and lose the extra advice.
    connection.open();
  } catch (const DeviceError& error) {
    sayStep(DiagnoseStep::connection, "Connection (TCP " + std::to_string(config_.tcpPort) + ")");
    sayError(error);
    // Blocked local access is suggested only if the logger was unreachable although this computer
    // has an address on its network. Without such an address, step 1 has already spoken about the
    // network.
    if (error.kind() == DeviceError::Case::unreachable && onDeviceNetwork) {
      const PlatformWords& words = platformWords();
      sayIndented(std::string(words.thisComputerStart) + " is on the MyChron's network, so " +
                  std::string(words.networkGuard) + " may be blocking local network access: " +
                  std::string(words.networkAccessFirstLineEnd));
      sayIndented(std::string(words.networkAccessBeforeProgram) + Wording::localNetworkApp +
                  std::string(words.networkAccessAfterProgram));
    }
    return false;
  } catch (const std::exception& error) {
    sayStep(DiagnoseStep::connection, "Connection (TCP " + std::to_string(config_.tcpPort) + ")");
    sayError(error);
    return false;
  }
  sayStep(DiagnoseStep::connection, "Connection (TCP " + std::to_string(config_.tcpPort) + ")");
  sayStatus("OK", "Connected and greeted in " + formatFixed(millisecondsSince(start), 0) + " ms.");
  return true;
}

void Diagnose::checkHandshake(const DeviceConnection& connection) {
  const Bytes& reply = connection.helloReply();
  sayStep(DiagnoseStep::handshake, "Handshake");
  // Uses the reply the connection already holds and sends nothing. An unfamiliar one is only
  // noted, so another model can still go on to the list.
  if (isFamiliarHelloReply(reply)) {
    sayStatus("OK", "The MyChron answered HELLO as expected (" + hex(reply, 32) + ").");
  } else {
    sayStatus("NOTE", "The MyChron answered HELLO with " + hex(reply, 32) +
                          "; a 5S answers ... 06 09 ... and an original MyChron 5 ... 06 19 "
                          ".... Carrying on.");
  }
}

// Nothing when the check stops here; an empty list when there is nothing to
// download (the check then ends successfully).
std::optional<std::vector<SessionInfo>> Diagnose::readSessionList(DeviceConnection& connection) {
  // The chunk count and headers reported below come from this trace, which fetch() fills.
  TransferTrace trace;
  Bytes data;
  Bytes list;
  const auto start = Clock::now();
  try {
    // No path means the session list; testDownload() passes a file's path to the same function.
    list = fetch(connection, std::nullopt, trace, data);
  } catch (const std::exception& error) {
    sayStep(DiagnoseStep::sessionList, "Session list");
    sayError(error);
    return std::nullopt;
  }
  const double seconds = secondsSince(start);
  const SessionListParse parsed = parseSessionList(list);
  const auto count = static_cast<std::int64_t>(parsed.sessions.size());

  sayStep(DiagnoseStep::sessionList, "Session list");
  // Rows without a single session are a FAIL, and the function then returns nothing, which ends
  // the check. A list with no rows at all is OK and returns an empty vector. The details are
  // written in both cases.
  sayStatus(count == 0 && parsed.rows > 0 ? "FAIL" : "OK",
            std::to_string(count) + " session" + plural(count) + " listed (" +
                std::to_string(list.size()) + " bytes of CSV in " + std::to_string(trace.chunks) +
                " chunk" + plural(trace.chunks) + ", " + formatFixed(seconds, 1) + " s).");
  for (const auto& header : trace.headers) sayIndented("header: " + header);
  if (parsed.header) {
    sayIndented("columns: " + join(*parsed.header, ","));
  } else {
    sayIndented(
        "columns: no header row; read in the 5S order " +
        join(std::vector<std::string>(fiveSColumnOrder.begin(), fiveSColumnOrder.end()), ","));
  }
  // Skipped rows are only counted in the report; as long as one session remains, the check goes
  // on.
  if (parsed.skipped > 0) {
    sayIndented(std::to_string(parsed.skipped) + " row" + plural(parsed.skipped) +
                " did not name a session file and were skipped.");
  }
  // newestOf() needs at least one session, which this test ensures.
  if (count > 0) {
    sayNewest(parsed.sessions);
  } else if (parsed.rows >= 1) {
    sayIndented("The list had rows but none named a session file. First bytes: " + hex(list, 48));
    return std::nullopt;
  }
  return parsed.sessions;
}

// Fields that the list may leave out are optional, and each has a fallback here, so a sparse row
// still gives a line.
void Diagnose::sayNewest(const std::vector<SessionInfo>& sessions) {
  const SessionInfo& newest = newestOf(sessions);
  sayIndented("newest: " + newest.name + ", " + newest.date.value_or("no date") + " " +
              newest.time.value_or("") + ", " +
              (newest.laps ? std::to_string(*newest.laps) + " laps" : "laps not listed") +
              ", best " + newest.bestLap.value_or("not listed") + ", " +
              (newest.bytes ? humanBytes(*newest.bytes) : "size not listed"));
}

void Diagnose::skipTestDownload() {
  sayStep(DiagnoseStep::testDownload, "Test download");
  sayStatus("NOTE", "Skipped: the MyChron has no sessions yet. Record one and run this again.");
}

// A download of zero bytes gets FAIL and, once its lines are written, stops
// the check: an empty session file is not something the website can use.
bool Diagnose::testDownload(DeviceConnection& connection,
                            const std::vector<SessionInfo>& sessions) {
  // Taking the smallest listed file keeps the test as short as the list allows.
  const SessionInfo& session = smallestOf(sessions);
  TransferTrace trace;
  Bytes data;
  Bytes bytes;
  const auto start = Clock::now();
  try {
    bytes = fetch(connection, std::string(remoteFolder) + session.name, trace, data);
  } catch (const std::exception& error) {
    sayStep(DiagnoseStep::testDownload, "Test download (" + session.name + ")");
    sayError(error);
    return false;
  }
  const double seconds = secondsSince(start);
  // 524288 bytes in 2 s give 524288 / 1024 / 2 = 256 KB/s. The test for zero avoids a division by
  // zero when the clock shows no time passed.
  const double rate = seconds > 0 ? static_cast<double>(bytes.size()) / 1024.0 / seconds : 0.0;

  sayStep(DiagnoseStep::testDownload, "Test download (" + session.name + ", not saved)");
  sayStatus(bytes.empty() ? "FAIL" : "OK",
            humanBytes(static_cast<std::int64_t>(bytes.size())) + " in " +
                std::to_string(trace.chunks) + " chunk" + plural(trace.chunks) + ", " +
                formatFixed(seconds, 1) + " s (" + formatFixed(rate, 0) + " KB/s); " +
                sizeNote(session, bytes.size()) + ".");
  for (const auto& header : trace.headers) sayIndented("header: " + header);
  sayIndented("first bytes: " + hex(bytes, 8));
  describeContent(bytes);
  return !bytes.empty();
}

// Information only: what the downloaded bytes look like. Never stops the check.
void Diagnose::describeContent(ByteView bytes) {
  if (!looksLikeZlib(bytes)) {
    sayIndented(
        "This is not a zlib stream. The website expects .xrz sessions to be zlib-compressed "
        "XRK; send this report back.");
    return;
  }
  // Passing looksLikeZlib() does not mean the whole stream inflates, so the result can still be
  // empty. Either way only a line is added, and the download's verdict stands.
  const auto inflated = inflateZlib(bytes, 6);
  if (!inflated) {
    sayIndented(
        "zlib header present, but Foundation could not inflate it here (the website does its "
        "own inflating).");
    return;
  }
  sayIndented("zlib stream: inflates to " + humanBytes(inflated->length) + ", starting " +
              hex(inflated->head, 32) +
              (startsWith(inflated->head, "<hCNF") ? " (an AiM XRK file, as expected)" : ""));
}

bool Diagnose::succeed() {
  say("");
  say("Result: everything Vellastra needs works with this MyChron.");
  // A logger without sessions ends here as well, with the download step skipped.
  verdict_ = DiagnoseVerdict{true, std::nullopt};
  return true;
}

bool Diagnose::stopAt(DiagnoseStep step) {
  say("");
  say("Result: stopped at step " + std::to_string(static_cast<int>(step)) + "." +
      (failedAt_ == DiagnoseStep::thisComputer
           ? " Step 1 is the likely reason: " + thisComputer() + " is not on the MyChron's Wi-Fi."
           : std::string(" The advice under that step says what to try next.")));
  verdict_ = DiagnoseVerdict{false, step};
  return false;
}

// Uses local time, unlike the UTC time in the report's header. Zero padding makes names sort by
// time: 9:07:02 on 5 March ends in "0305-090702.txt". Two reports from the same second and folder
// get the same name, and the later replaces the earlier.
std::string Diagnose::reportFileName(std::chrono::system_clock::time_point at) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  localtime_r(&seconds, &local);
  char name[128];
  std::snprintf(name, sizeof name, "kartsync-diagnose-%04d%02d%02d-%02d%02d%02d.txt",
                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                local.tm_sec);
  return name;
}

namespace {

// Filled by position, so the order must follow the fields of FileTexts.
const FileTexts reportTexts{
    "could not create the report",
    "could not write the report",
    "could not write the report",
    "could not save the report",
};

}  // namespace

std::filesystem::path Diagnose::saveReport(const std::filesystem::path& folder,
                                           std::chrono::system_clock::time_point at) const {
  // A folder that already exists is fine; one that cannot be created throws, and no report is
  // written.
  std::filesystem::create_directories(folder);
  // The join puts breaks only between lines, so the last one needs its own.
  const std::string text = join(lines_, "\n") + "\n";
  std::filesystem::path path = folder / reportFileName(at);
  replaceAtomically(path, asBytes(text), reportTexts);
  return path;
}

}  // namespace vellastra
