#include "cli/subcommands.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>

#include "cli/console.h"
#include "cli/console_save_observer.h"
#include "cli/interruption.h"
#include "cli/session_table.h"
#include "cli/watch.h"
#include "core/base/home_folder.h"
#include "core/bridge/bridge_records.h"
#include "core/bridge/bridge_server.h"
#include "core/bridge/logger_gate.h"
#include "core/check/diagnose.h"
#include "core/link/device_error.h"
#include "core/link/socket_error.h"
#include "core/sessions/my_chron.h"
#include "core/sessions/session_folder.h"

namespace vellastra {
namespace {

namespace fs = std::filesystem;

// --to or --save, or MyChron in the user's download folder.
fs::path folderFor(const KartsyncCommand& command) {
  if (!command.folder) return standardSessionFolderPath();
  // A working folder that is gone only matters to a relative --to, whose
  // folder then fails to be made with a message of its own.
  std::error_code gone;
  return resolveSaveFolder(*command.folder, userHome(), fs::current_path(gone));
}

void reportDeviceError(Console& console, const DeviceError& error) {
  console.error("kartsync: " + error.description());
  console.error(error.advice());
}

void reportError(Console& console, const std::exception& error) {
  console.error(std::string("kartsync: ") + error.what());
}

int stoppedBy(const Interruption& interruption) { return 128 + interruption.signal(); }

int serve(const KartsyncCommand& command, const LinkConfig& config) {
  Console console = Console::forThisProcess();
  auto server = std::make_shared<BridgeServer>(command.port, config);  // kind "cli"
  try {
    server->run();
  } catch (const SocketError& error) {
    console.error("kartsync: " + error.description());
  } catch (const std::exception& error) {
    reportError(console, error);
  }
  return exitFailed;
}

int diagnose(const KartsyncCommand& command, const LinkConfig& config) {
  Console console = Console::forThisProcess();
  Diagnose check(config);
  check.echo = true;
  const bool passed = check.run();
  try {
    const fs::path report = check.saveReport(folderFor(command), std::chrono::system_clock::now());
    console.line("Report saved to " + report.string());
  } catch (const std::exception& error) {
    console.error(std::string("kartsync: could not save the report: ") + error.what());
    return exitFailed;
  }
  return passed ? exitDone : exitFailed;
}

int list(const KartsyncCommand& command, const LinkConfig& config) {
  Console console = Console::forThisProcess();
  std::vector<SessionInfo> sessions;
  // The JSON is written as the list is read, so a long list is held once.
  SessionsJsonWriter json;
  try {
    if (command.json) {
      MyChron(config).listSessions([&json](SessionInfo&& info) { json.add(info); },
                                   [&json](std::size_t bytes) { json.expectList(bytes); });
    } else {
      sessions = MyChron(config).listSessions();
    }
  } catch (const DeviceError& error) {
    reportDeviceError(console, error);
    return exitFailed;
  }
  if (command.json) {
    console.line(json.finish());
  } else if (sessions.empty()) {
    console.line("The MyChron has no sessions.");
  } else {
    for (const std::string& line : sessionTable(sessions)) console.line(line);
  }
  return exitDone;
}

// download and save-new: one client, stopped by Ctrl-C.
int transfer(const KartsyncCommand& command, const LinkConfig& config) {
  Interruption interruption;  // before the client starts its threads
  Console console = Console::forThisProcess();
  auto client = std::make_shared<MyChron>(config);
  interruption.onStop([client] { client->cancel(); });
  const SessionFolder folder(folderFor(command));
  int status = exitDone;
  try {
    ConsoleSaveObserver observer(console);
    SessionSaver saver(*client, folder, observer);
    if (command.subcommand == Subcommand::download) {
      if (!saver.download(command.names).passedOver.empty()) status = exitFailed;
    } else {
      const SaveTally tally = saver.saveNew();
      console.line(saveSummary(tally, folder.url()));
      // A session passed over is not saved: a script must not take it as done.
      if (!tally.passedOver.empty()) status = exitFailed;
    }
  } catch (const DeviceError& error) {
    if (!interruption.requested()) reportDeviceError(console, error);
    status = exitFailed;
  } catch (const std::exception& error) {
    reportError(console, error);
    status = exitFailed;
  }
  return interruption.requested() ? stoppedBy(interruption) : status;
}

int watch(const KartsyncCommand& command, const LinkConfig& config) {
  Interruption interruption;  // before any client starts its threads
  Console console = Console::forThisProcess();
  const SessionFolder folder(folderFor(command));
  console.line("watching for a MyChron at " + config.deviceHost + "; new sessions go to " +
               folder.url().string());

  WatchSteps steps;
  steps.sightLogger = [&] { return sightOnce(config).found(); };
  steps.saveNew = [&]() -> bool {
    if (interruption.requested()) return false;
    auto client = std::make_shared<MyChron>(config);
    interruption.onStop([client] { client->cancel(); });
    try {
      ConsoleSaveObserver observer(console);
      SessionSaver saver(*client, folder, observer);
      console.line(saveSummary(saver.saveNew(), folder.url()));
      interruption.onStop({});
      return true;
    } catch (const DeviceError& error) {
      interruption.onStop({});
      if (interruption.requested()) throw;
      reportDeviceError(console, error);
    } catch (const std::exception& error) {
      interruption.onStop({});
      reportError(console, error);
    }
    return false;
  };
  steps.pause = [&](double seconds) { return interruption.pause(seconds); };
  steps.say = [&](const std::string& line) { console.line(line); };
  try {
    watchLogger(steps, command.interval, config.deviceHost);
  } catch (const DeviceError&) {
    return stoppedBy(interruption);  // stopped during a download
  }
  console.line("stopped");
  return exitDone;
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
  }
  return exitUsage;
}

}  // namespace vellastra
