#include "cli/subcommands.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "cli/checked_output.h"
#include "cli/console.h"
#include "cli/console_save_observer.h"
#include "cli/download_reporter.h"
#include "cli/interruption.h"
#include "cli/json_output.h"
#include "cli/kartsync_sandbox.h"
#include "cli/network_facts.h"
#include "cli/session_table.h"
#include "cli/watch.h"
#include "cli/wifi_visit.h"
#include "core/base/clock.h"
#include "core/base/home_folder.h"
#include "core/base/json_text.h"
#include "core/base/text.h"
#include "core/base/translation.h"
#include "core/bridge/bridge_records.h"
#include "core/bridge/bridge_server.h"
#include "core/check/diagnose.h"
#include "core/gate/logger_gate.h"
#include "core/gate/sighting_steps.h"
#include "core/link/device_error.h"
#include "core/link/socket_error.h"
#include "core/sandbox/sandbox.h"
#include "core/sessions/my_chron.h"
#include "core/sessions/session_folder.h"
#include "core/wifi/logger_network.h"
#include "core/wifi/logger_wifi.h"
#include "core/wifi/wifi_error.h"

namespace vellastra {
namespace {

namespace fs = std::filesystem;

// --to or --save, or MyChron in the user's download folder.
fs::path folderFor(const KartsyncCommand& command) {
  if (!command.folder) return standardSessionFolderPath();
  // A working folder that is gone only matters to a relative --to, whose
  // folder then fails to be made with a message of its own.
  std::error_code gone;
  // The error_code overload gives an empty path instead of throwing, so an absolute --to still
  // works from a deleted directory.
  return resolveSaveFolder(*command.folder, userHome(), fs::current_path(gone));
}

// What the console says besides results: the log's lines only with -v;
// the bridge's log is what `serve` shows, so there they stay unless -q.
ConsoleVoice voiceFor(const KartsyncCommand& command) {
  const bool serving = command.subcommand == Subcommand::serve;
  return {command.quiet, serving ? !command.quiet : command.verbose};
}

Console consoleFor(const KartsyncCommand& command) {
  return Console::forThisProcess(voiceFor(command));
}

// A failure that ends the subcommand: as JSON on standard output with --json,
// else the message (and the advice, when there is some) on standard error.
void reportFailure(Console& console, const KartsyncCommand& command, const nlohmann::json& error) {
  if (command.json) {
    console.line(jsonText(error));
    return;
  }
  console.error("kartsync: " + error.at("message").get<std::string>());
  if (error.contains("advice")) console.error(error.at("advice").get<std::string>());
}

nlohmann::json failureJson(const std::exception& error, const fs::path& folder) {
  if (const auto* device = dynamic_cast<const DeviceError*>(&error)) return errorJson(*device);
  if (const auto* file = dynamic_cast<const fs::filesystem_error*>(&error)) {
    return errorJson("folder", folderFailureText(folder, *file).shown());
  }
  return errorJson("failed", error.what());
}

// The shell's convention for a process ended by a signal: Ctrl-C is SIGINT, number 2, so the
// status is 130.
int stoppedBy(const Interruption& interruption) { return 128 + interruption.signal(); }

// A run stopped by a signal: with --json, `document` (what the run has to
// show so far) with the stop as its failure; the exit status names the signal.
int stopped(Console& console, const KartsyncCommand& command, const Interruption& interruption,
            nlohmann::json document = nlohmann::json::object()) {
  if (command.json) {
    document.update(stoppedJson(interruption.signal()));
    console.line(jsonText(document));
  }
  return stoppedBy(interruption);
}

nlohmann::json wifiErrorJson(const WifiError& error) {
  return errorJson(wifiProblemName(error.problem()), error.what());
}

// Waits for the logger at the configured address once its network is
// joined, as `kartsync join` and --join do.
bool loggerAnswers(const LinkConfig& config, Interruption& interruption,
                   const VisitLimits& limits) {
  return waitForLogger([&] { return sightOnce(config).found(); },
                       [&](double seconds) { return interruption.pause(seconds); },
                       [] { return secondsSince(Clock::time_point()); }, limits.loggerAnswer,
                       limits.answerEvery);
}

std::string noAnswerText(const std::string& network, const LinkConfig& config,
                         const VisitLimits& limits) {
  return fillIn(tr("Joined {1}, but no MyChron answered at {2} within {3} s. Check the logger is "
                   "on with Menu > Wi-Fi set to AUTO or ON and that Race Studio is closed, then "
                   "try again."),
                {network, config.deviceHost, formatFixed(limits.loggerAnswer, 0)});
}

// Comes back from a visit: a line that says where to, or the failure; the
// status afterwards.
int comeBack(WifiVisit& visit, Console& console, int status) {
  if (!visit.joined()) return status;
  const std::string network = shownNetworkName(visit.joinedNetwork().network);
  try {
    console.note(leaveText(visit.leave(), network).shown());
    return status;
  } catch (const WifiError& error) {
    // After the work's own result, so never a second JSON document.
    console.error("kartsync: " + std::string(error.what()));
    return exitFailed;
  }
}

// --join: joins the strongest logger's network and waits for the logger;
// an exit status when that did not work out (and the way back is taken).
std::optional<int> visitForWork(WifiVisit& visit, Console& console, const KartsyncCommand& command,
                                const LinkConfig& config, Interruption& interruption,
                                std::function<void()> onGone) {
  const VisitLimits limits;
  try {
    visit.join(std::nullopt, std::move(onGone));
  } catch (const WifiError& error) {
    reportFailure(console, command, wifiErrorJson(error));
    return exitFailed;
  }
  const std::string network = shownNetworkName(visit.joinedNetwork().network);
  console.note(
      fillIn(tr("joined {1}; waiting for the MyChron at {2}"), {network, config.deviceHost}));
  if (loggerAnswers(config, interruption, limits) && !interruption.requested()) {
    return std::nullopt;
  }
  const int status = comeBack(visit, console, exitFailed);
  if (interruption.requested()) return stoppedBy(interruption);
  reportFailure(console, command, errorJson("noLogger", noAnswerText(network, config, limits)));
  return status;
}

// Once the command line is read and the folder found, before the logger is
// reached: from then on a fault reaches only the folder and the logger.
void contain(const KartsyncCommand& command, const LinkConfig& config,
             const std::optional<fs::path>& folder,
             std::optional<std::uint16_t> bridgePort = std::nullopt) {
  if (!command.noSandbox) enterSandbox(kartsyncSandboxPlaces(command, config, folder, bridgePort));
}

int wifi(const KartsyncCommand& command, const LinkConfig& config) {
  contain(command, config, std::nullopt);
  Console console = consoleFor(command);
  std::vector<LoggerNetwork> networks;
  try {
    networks = LoggerWifi().networksInRange();
  } catch (const WifiError& error) {
    reportFailure(console, command, wifiErrorJson(error));
    return exitFailed;
  }
  if (command.json) {
    nlohmann::json list = nlohmann::json::array();
    for (const LoggerNetwork& network : networks) {
      list.push_back({{"ssid", shownNetworkName(network.ssid)},
                      {"signal", network.signal},
                      {"profile", network.profile},
                      {"secured", network.secured}});
    }
    console.line(jsonText(list));
  } else if (networks.empty()) {
    console.line(tr("No MyChron's Wi-Fi is in range."));
  } else {
    for (const LoggerNetwork& network : networks) {
      console.line(shownNetworkName(network.ssid) + "  " +
                   fillIn(tr("signal {1}%"), {std::to_string(network.signal)}) +
                   (network.secured ? std::string(", ") + tr("password") : "") +
                   (network.profile ? std::string(", ") + tr("profile saved") : ""));
    }
  }
  return exitDone;
}

int join(const KartsyncCommand& command, const LinkConfig& config) {
  Interruption interruption;
  contain(command, config, std::nullopt);
  Console console = consoleFor(command);
  const VisitLimits limits;
  LoggerWifi wifi(limits.wifi);
  WifiReturn joined;
  try {
    joined = wifi.join(command.network);
  } catch (const WifiError& error) {
    reportFailure(console, command, wifiErrorJson(error));
    return exitFailed;
  }
  rememberWayBack(joined);
  const std::string network = shownNetworkName(joined.network);
  console.note(
      fillIn(tr("joined {1}; waiting for the MyChron at {2}"), {network, config.deviceHost}));
  if (loggerAnswers(config, interruption, limits) && !interruption.requested()) {
    console.line(
        joined.previousName.empty()
            ? fillIn(tr("Joined {1}; the MyChron answers at {2}. Run kartsync leave."),
                     {network, config.deviceHost})
            : fillIn(tr("Joined {1}; the MyChron answers at {2}. Run kartsync leave to go back "
                        "to {3}."),
                     {network, config.deviceHost, loggedText(joined.previousName)}));
    return exitDone;
  }
  int status = exitFailed;
  try {
    console.note(leaveText(wifi.leave(joined), network).shown());
    forgetWayBack();
  } catch (const WifiError& error) {
    console.error("kartsync: " + std::string(error.what()));
  }
  if (interruption.requested()) return stoppedBy(interruption);
  reportFailure(console, command, errorJson("noLogger", noAnswerText(network, config, limits)));
  return status;
}

int leave(const KartsyncCommand& command, const LinkConfig& config) {
  contain(command, config, std::nullopt);
  Console console = consoleFor(command);
  const auto file = wifiReturnFile();
  const std::optional<WifiReturn> joined = file ? keptWifiReturn(*file) : std::nullopt;
  if (!joined) {
    console.line(tr("kartsync has not joined a MyChron's Wi-Fi, so there is nothing to leave."));
    return exitDone;
  }
  try {
    console.line(leaveText(LoggerWifi().leave(*joined), shownNetworkName(joined->network)).shown());
  } catch (const WifiError& error) {
    reportFailure(console, command, wifiErrorJson(error));
    return exitFailed;
  }
  forgetWifiReturn(*file);
  return exitDone;
}

int serve(const KartsyncCommand& command, const LinkConfig& config) {
  Console console = consoleFor(command);
  auto gate = std::make_shared<LoggerGate>(config);
  auto server = std::make_shared<BridgeServer>(command.port, gate);  // kind "cli"
  server->beforeServing = [&command, &config, server = server.get()] {
    contain(command, config, std::nullopt, server->port());
  };
  try {
    server->run();
  } catch (const SocketError& error) {
    console.error("kartsync: " + error.description());
  } catch (const std::exception& error) {
    console.error(std::string("kartsync: ") + error.what());
  }
  return exitFailed;
}

// What diagnose --json has to show when a signal stops it: the check has no
// stop of its own, so the signal thread writes the lines so far with the stop
// and ends the process, unless the whole document went out first. The lines
// are shared with the signal thread's action, which may run a moment after
// this is gone; by then the document is out, and the action does nothing.
class DiagnoseJsonStop {
 public:
  DiagnoseJsonStop(Console& console, Interruption& interruption)
      : interruption_(interruption), shared_(std::make_shared<Shared>()) {
    interruption_.onStop([shared = shared_, &console, &interruption] {
      std::lock_guard guard(shared->lock);
      if (shared->written) return;
      nlohmann::json document = {{"passed", false}, {"lines", shared->lines}};
      document.update(stoppedJson(interruption.signal()));
      console.line(jsonText(document));
      ::_exit(stoppedBy(interruption));
    });
  }
  ~DiagnoseJsonStop() {
    {
      std::lock_guard guard(shared_->lock);
      shared_->written = true;
    }
    interruption_.onStop({});
  }
  DiagnoseJsonStop(const DiagnoseJsonStop&) = delete;
  DiagnoseJsonStop& operator=(const DiagnoseJsonStop&) = delete;

  void add(const std::string& line) {
    std::lock_guard guard(shared_->lock);
    shared_->lines.push_back(line);
  }
  // The whole document, once the check has ended.
  void write(Console& console, const nlohmann::json& document) {
    std::lock_guard guard(shared_->lock);
    console.line(jsonText(document));
    shared_->written = true;
  }

 private:
  struct Shared {
    std::mutex lock;
    std::vector<std::string> lines;
    bool written = false;
  };

  Interruption& interruption_;
  std::shared_ptr<Shared> shared_;
};

int diagnose(const KartsyncCommand& command, const LinkConfig& config) {
  // The signals go to their own thread only with --json, which has a last
  // word to write; otherwise they end the check as they always did.
  std::optional<Interruption> interruption;
  if (command.json) interruption.emplace();  // before the check starts threads
  Console console = consoleFor(command);
  const fs::path folder = folderFor(command);
  contain(command, config, folder);
  std::optional<DiagnoseJsonStop> jsonStop;
  Diagnose check(config);
  if (command.json) {
    jsonStop.emplace(console, *interruption);
    check.echo = [&jsonStop](const std::string& line) { jsonStop->add(line); };
  } else {
    check.echo = [&console](const std::string& line) { console.line(line); };
  }
  const bool passed = check.run();
  nlohmann::json result = {{"passed", passed}, {"lines", check.lines()}};
  if (check.verdict() && check.verdict()->stoppedAt) {
    result["stoppedAt"] = static_cast<int>(*check.verdict()->stoppedAt);
  }
  int status = passed ? exitDone : exitFailed;
  try {
    const fs::path report = check.saveReport(folder, std::chrono::system_clock::now());
    result["report"] = report.string();
    if (!command.json) console.line(fillIn(tr("Report saved to {1}"), {report.string()}));
  } catch (const std::exception& error) {
    const nlohmann::json failure = failureJson(error, folder);
    result.update(failure);
    if (!command.json) {
      console.error("kartsync: " + fillIn(tr("the report was not saved. {1}"),
                                          {failure.at("message").get<std::string>()}));
    }
    status = exitFailed;
  }
  if (jsonStop) jsonStop->write(console, result);
  return status;
}

int list(const KartsyncCommand& command, const LinkConfig& config) {
  Interruption interruption;  // before the client starts its threads
  Console console = consoleFor(command);
  if (const auto off = offNetworkFailure(config, NetworkFacts::ofThisComputer(config))) {
    reportFailure(console, command, *off);
    return exitFailed;
  }
  contain(command, config, std::nullopt);
  DownloadReporter reporter(console);
  std::vector<SessionInfo> sessions;
  // The JSON is written as the list is read, so a long list is held once.
  SessionsJsonWriter json;
  std::optional<nlohmann::json> failure;
  {
    auto client = std::make_shared<MyChron>(config);
    interruption.onStop([client] { client->cancel(); });
    client->onBackOff = [&](const BackOff& backOff) { reporter.reconnecting(backOff); };
    try {
      if (command.json) {
        client->listSessions([&json](SessionInfo&& info) { json.add(info); },
                             [&json](std::size_t bytes) { json.expectList(bytes); });
      } else {
        sessions = client->listSessions();
      }
    } catch (const DeviceError& error) {
      failure = errorJson(error);
    }
    interruption.onStop({});
  }
  if (interruption.requested()) return stopped(console, command, interruption);
  if (failure) {
    reportFailure(console, command, *failure);
    return exitFailed;
  }
  if (command.json) {
    console.line(json.finish());
  } else if (sessions.empty()) {
    console.line(tr("The MyChron has no sessions."));
  } else {
    for (const std::string& line : sessionTable(sessions)) console.line(line);
  }
  return exitDone;
}

// download --to -: one session, to standard output.
int downloadToStandardOutput(const KartsyncCommand& command, MyChron& client, Console& console) {
  DownloadReporter reporter(console);
  client.onBackOff = [&](const BackOff& backOff) { reporter.reconnecting(backOff); };
  const SessionInfo info = client.session(command.names.front());
  reporter.begin(info);
  Bytes bytes;
  try {
    bytes = client.download(
        info, [&](std::int64_t held, std::int64_t total) { reporter.progress(held, total); });
  } catch (...) {
    reporter.end();
    throw;
  }
  reporter.end();
  // Bytes as they are, for a pipe; a failure is told once kartsync ends.
  const auto* start = reinterpret_cast<const char*>(bytes.data());
  return standardOutput().write(std::string_view(start, bytes.size())) ? exitDone : exitFailed;
}

// The sessions of download and save-new, saved or written to standard
// output; the exit status, failures thrown.
int transferSessions(const KartsyncCommand& command, MyChron& client, const SessionFolder& folder,
                     ConsoleSaveObserver& observer, Console& console, SaveTally& tally) {
  if (command.toStandardOutput) return downloadToStandardOutput(command, client, console);
  SessionSaver saver(client, folder, observer);
  if (command.subcommand == Subcommand::download) {
    tally = saver.download(command.names);
  } else {
    saver.saveNew(tally);
  }
  // A session passed over is not saved: a script must not take it as done.
  return tally.passedOver.empty() ? exitDone : exitFailed;
}

// download and save-new: one client, stopped by Ctrl-C; with --join, on
// the logger's network for the time of the work.
int transferWork(const KartsyncCommand& command, const LinkConfig& config,
                 Interruption& interruption, Console& console, const fs::path& where,
                 const std::shared_ptr<MyChron>& client, const WifiVisit* visit);

int transfer(const KartsyncCommand& command, const LinkConfig& config) {
  Interruption interruption;  // before the client starts its threads
  Console console = consoleFor(command);
  // A session's bytes would only garble the terminal.
  if (command.toStandardOutput && ::isatty(STDOUT_FILENO) == 1) {
    console.error("kartsync download: " +
                  fillIn(tr("--to - writes the session to standard output, which is a terminal "
                            "here; send it to a file or a pipe (> {1})"),
                         {command.names.front()}));
    return exitUsage;
  }
  const fs::path where = command.toStandardOutput ? fs::path() : folderFor(command);
  contain(command, config,
          command.toStandardOutput ? std::nullopt : std::optional<fs::path>(where));
  auto client = std::make_shared<MyChron>(config);
  if (!command.join) {
    return transferWork(command, config, interruption, console, where, client, nullptr);
  }
  WifiVisit visit;
  if (const auto failed = visitForWork(visit, console, command, config, interruption,
                                       [client] { client->cancel(); })) {
    return *failed;
  }
  const int status = transferWork(command, config, interruption, console, where, client, &visit);
  return comeBack(visit, console, status);
}

int transferWork(const KartsyncCommand& command, const LinkConfig& config,
                 Interruption& interruption, Console& console, const fs::path& where,
                 const std::shared_ptr<MyChron>& client, const WifiVisit* visit) {
  interruption.onStop([client] { client->cancel(); });
  const SessionFolder folder(where);
  ConsoleSaveObserver observer(console, command.json ? SaveOutput::jsonResult : SaveOutput::lines);
  SaveTally tally;
  // Not on the logger's network: said at once, where the retries would take
  // half a minute to say less.
  std::optional<nlohmann::json> failure =
      offNetworkFailure(config, NetworkFacts::ofThisComputer(config));
  int status = exitFailed;
  if (!failure) {
    try {
      status = transferSessions(command, *client, folder, observer, console, tally);
    } catch (const std::exception& error) {
      failure = failureJson(error, where);
    }
  }
  interruption.onStop({});
  if (interruption.requested()) {
    // What was saved before the stop still counts.
    nlohmann::json result = nlohmann::json::object();
    if (!command.toStandardOutput) result = observer.saveJson(tally, folder.url());
    return stopped(console, command, interruption, result);
  }
  if (failure && visit && visit->gone()) {
    failure = wifiErrorJson(
        WifiError(WifiProblem::networkGone,
                  networkGoneText(shownNetworkName(visit->joinedNetwork().network)).shown()));
  }
  if (command.toStandardOutput) {
    if (failure) reportFailure(console, command, *failure);
    return status;
  }
  if (command.json) {
    nlohmann::json result = observer.saveJson(tally, folder.url());
    if (failure) result.update(*failure);
    console.line(jsonText(result));
    return status;
  }
  if (failure) reportFailure(console, command, *failure);
  if (!failure && command.subcommand == Subcommand::saveNew) {
    console.report(saveSummary(tally, folder.url()));
  }
  return status;
}

// watch --join: each time a logger's network comes in range, one visit:
// join, save what is new, come back; then wait for it to go and come again.
void watchJoining(const KartsyncCommand& command, const LinkConfig& config,
                  Interruption& interruption, Console& console, const WatchSteps& steps,
                  const std::function<void()>& cancelCurrent) {
  LoggerWifi wifi;
  bool visited = false;
  std::string lastProblem;
  do {
    std::vector<LoggerNetwork> networks;
    try {
      networks = wifi.networksInRange();
      lastProblem.clear();
    } catch (const WifiError& error) {
      // Said once, not at every look.
      if (error.what() != lastProblem) reportFailure(console, command, wifiErrorJson(error));
      lastProblem = error.what();
    }
    if (networks.empty()) {
      visited = false;
    } else if (!visited) {
      visited = true;  // once per appearance, whatever the visit comes to
      WifiVisit visit;
      if (!visitForWork(visit, console, command, config, interruption, cancelCurrent)) {
        steps.saveNew([](const std::string&) { return true; });
        comeBack(visit, console, exitDone);
      }
    }
  } while (!interruption.requested() && steps.pause(command.interval));
}

int watch(const KartsyncCommand& command, const LinkConfig& config) {
  Interruption interruption;  // before any client starts its threads
  Console console = consoleFor(command);
  const fs::path where = folderFor(command);
  contain(command, config, where);
  const SessionFolder folder(where);
  // Standard output has one line per saved session; the rest is a note.
  const auto event = [&](nlohmann::json fields, std::string_view name) {
    console.line(eventLine(name, std::move(fields)));
  };
  if (command.json) {
    event({{"address", config.deviceHost}, {"folder", folder.url().string()}}, "watching");
  } else {
    console.note(fillIn(tr("watching for a MyChron at {1}; new sessions go to {2}"),
                        {config.deviceHost, folder.url().string()}));
  }

  // The client of the run in progress, for a logger's network that goes.
  std::mutex clientLock;
  std::shared_ptr<MyChron> current;
  WatchSteps steps;
  steps.sightLogger = [&] { return sightOnce(config).found(); };
  steps.saveNew = [&](const std::function<bool(const std::string&)>& due) {
    SaveRun run;
    if (interruption.requested()) {
      run.ending = SaveRun::Ending::linkFailed;
      return run;
    }
    auto client = std::make_shared<MyChron>(config);
    interruption.onStop([client] { client->cancel(); });
    {
      std::lock_guard guard(clientLock);
      current = client;
    }
    SaveTally tally;
    try {
      ConsoleSaveObserver observer(console,
                                   command.json ? SaveOutput::jsonEvents : SaveOutput::lines);
      SessionSaver saver(*client, folder, observer);
      saver.saveNew(tally, [&due](const SessionInfo& info) { return due(info.name); });
      if (command.json) {
        event({{"saved", tally.saved.size()},
               {"alreadyThere", tally.alreadyThere},
               {"passedOver", tally.passedOver.size()},
               {"heldBack", tally.heldBack.size()},
               {"sizeDisagreements", sizeDisagreementsJson(tally.sizeDisagreements)}},
              "visited");
      } else {
        console.note(saveSummary(tally, folder.url()));
      }
    } catch (const fs::filesystem_error& error) {
      // The watch tells of the folder once, not at every try.
      run.ending = SaveRun::Ending::folderFailed;
      run.folderProblem = folderFailureReason(error).shown();
    } catch (const std::exception& error) {
      interruption.onStop({});
      if (interruption.requested() && dynamic_cast<const DeviceError*>(&error)) throw;
      const nlohmann::json failure = failureJson(error, folder.url());
      if (command.json) {
        event(failure, "error");
      } else {
        reportFailure(console, command, failure);
      }
      run.ending = SaveRun::Ending::linkFailed;
    }
    interruption.onStop({});
    for (const PassedOver& session : tally.passedOver) run.failed.push_back(session.name);
    return run;
  };
  steps.pause = [&](double seconds) { return interruption.pause(seconds); };
  steps.say = [&](const std::string& line) {
    if (!command.json) console.note(line);
  };
  steps.seen = [&](bool found) {
    if (command.json) event({{"address", config.deviceHost}}, found ? "found" : "away");
  };
  steps.folderSeen = [&](const std::string& problem, double wait) {
    if (!command.json) return;
    if (problem.empty()) {
      event({{"folder", folder.url().string()}}, "folderTakesFiles");
    } else {
      event({{"folder", folder.url().string()}, {"message", problem}, {"retryIn", wait}},
            "folderTakesNoFiles");
    }
  };
  steps.now = [] { return secondsSince(Clock::time_point()); };
  // Stopped between visits the watch has done its work; stopped during a
  // download, the exit status says so, and the lines have told of the
  // session that was not saved. A JSON reader gets the last event either way.
  int status = exitDone;
  const auto cancelCurrent = [&] {
    std::lock_guard guard(clientLock);
    if (current) current->cancel();
  };
  try {
    if (command.join) {
      watchJoining(command, config, interruption, console, steps, cancelCurrent);
    } else {
      watchLogger(steps, {config.deviceHost, folder.url().string(), command.interval, {}});
    }
  } catch (const DeviceError&) {
    status = stoppedBy(interruption);
  }
  if (command.json) {
    event(nlohmann::json::object(), "stopped");
  } else if (status == exitDone) {
    console.note(tr("stopped"));
  }
  return status;
}

}  // namespace

int runKartsync(const KartsyncCommand& command, const LinkConfig& config) {
  if (!command.subcommand) return exitUsage;
  switch (*command.subcommand) {
    case Subcommand::serve: return serve(command, config);
    case Subcommand::diagnose: return diagnose(command, config);
    case Subcommand::list: return list(command, config);
    case Subcommand::download:
    case Subcommand::saveNew: return transfer(command, config);
    case Subcommand::watch: return watch(command, config);
    case Subcommand::wifi: return wifi(command, config);
    case Subcommand::join: return join(command, config);
    case Subcommand::leave: return leave(command, config);
  }
  return exitUsage;
}

}  // namespace vellastra
