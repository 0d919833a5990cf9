#include "app/jobs.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>

#include "core/link/device_error.h"
#include "core/link/link_config.h"
#include "core/link/log.h"
#include "core/link/text.h"
#include "core/sessions/my_chron.h"

namespace vellastra {
namespace {

constexpr std::string_view resultPrefix = "Result: ";
constexpr std::string_view passingVerdict = "everything Vellastra needs works";

SaveResult saveFailed(BridgeServer& server, const SessionFolder& folder,
                      std::vector<std::filesystem::path> files, const std::string& message) {
  std::string note = "Save stopped: " + message;
  if (!files.empty()) note += " " + savedText(static_cast<std::int64_t>(files.size()), 0);
  server.note(note, true);
  Log::warn("app", "save new sessions: " + message);
  return {SaveResult::Case::failed, folder.url(), std::move(files), 0, message};
}

std::vector<SessionInfo> inSequence(std::vector<SessionInfo> sessions) {
  std::stable_sort(sessions.begin(), sessions.end(),
                   [](const SessionInfo& a, const SessionInfo& b) { return a.sequence() < b.sequence(); });
  return sessions;
}

}  // namespace

std::string savedText(std::int64_t saved, std::int64_t skipped) {
  if (saved == 1) return "Saved 1 new session to Downloads > MyChron.";
  if (saved != 0) return "Saved " + std::to_string(saved) + " new sessions to Downloads > MyChron.";
  if (skipped != 0) return "Nothing new: every session is already in Downloads > MyChron.";
  return "The MyChron has no sessions.";
}

SaveResult saveNewSessions(BridgeServer& server, const SessionFolder& folder, double waiting) {
  std::vector<std::filesystem::path> saved;
  std::int64_t skipped = 0;
  try {
    folder.create();
    auto done = server.withLogger(waiting, [&](const std::shared_ptr<MyChron>& client) {
      for (const SessionInfo& info : inSequence(client->listSessions())) {
        if (folder.existing(info)) {
          ++skipped;
          continue;
        }
        Bytes bytes = server.download(info, *client);
        auto location = folder.save(bytes, info.name);
        saved.push_back(location);
        Log::info("app", "saved " + info.name + " (" +
                             humanBytes(static_cast<std::int64_t>(bytes.size())) + ") to " +
                             location.string());
      }
      return true;
    });
    if (!done) {
      server.note("The MyChron was busy with a download for " + siteHost +
                      ". Try again when it finishes.",
                  true);
      return {SaveResult::Case::busy, {}, {}, 0, {}};
    }
    server.note(savedText(static_cast<std::int64_t>(saved.size()), skipped), false);
    return {SaveResult::Case::saved, folder.url(), std::move(saved), skipped, {}};
  } catch (const DeviceError& error) {
    return saveFailed(server, folder, std::move(saved), error.description());
  } catch (const std::exception& error) {
    return saveFailed(server, folder, std::move(saved), error.what());
  }
}

std::string checkVerdict(const std::vector<std::string>& lines) {
  auto line = std::find_if(lines.rbegin(), lines.rend(), [](const std::string& l) {
    return l.starts_with("Result:");
  });
  return line == lines.rend() ? "Result: see the report." : *line;
}

CheckResult runConnectionCheck(BridgeServer& server, const SessionFolder& folder, double waiting,
                               DiagnoseOptions options) {
  std::optional<std::shared_ptr<Diagnose>> check;
  std::filesystem::path report;
  try {
    check = server.withLogger(waiting, [&](const std::shared_ptr<MyChron>&) {
      auto diagnose = std::make_shared<Diagnose>(server.config(), options);
      diagnose->echo = false;
      diagnose->run();
      return diagnose;
    });
    if (!check) return {CheckResult::Case::busy, {}, false, {}, {}};
    report = (*check)->saveReport(folder.url(), std::chrono::system_clock::now());
  } catch (const std::exception& error) {
    return {CheckResult::Case::failed, {}, false, {}, error.what()};
  }
  std::string verdict = checkVerdict((*check)->lines());
  bool passed = verdict.find(passingVerdict) != std::string::npos;
  if (passed) {
    server.note("Connection check passed.", false);
  } else {
    std::string rest = verdict.size() > resultPrefix.size() ? verdict.substr(resultPrefix.size()) : "";
    server.note("Connection check: " + rest, true);
  }
  return {CheckResult::Case::report, report, passed, verdict, {}};
}

}  // namespace vellastra
