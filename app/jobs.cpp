#include "app/jobs.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/link/device_error.h"
#include "core/link/link_config.h"
#include "core/sessions/my_chron.h"

namespace vellastra {
namespace {

constexpr std::string_view resultPrefix = "Result: ";
constexpr std::string_view passingVerdict = "everything Vellastra needs works";

SaveResult saveFailed(BridgeServer& server, const SessionFolder& folder,
                      std::vector<std::filesystem::path> files, const std::string& message) {
  std::string note = "Save stopped: " + message;
  if (!files.empty()) {
    note += " " + savedText(static_cast<std::int64_t>(files.size()), 0, folderWords(folder.url()));
  }
  server.note(note, true);
  Log::warn("app", "save new sessions: " + message);
  return {SaveResult::Case::failed, folder.url(), std::move(files), 0, message, {}};
}

// The note of a save that went through the list, naming the sessions that
// had to be passed over.
std::string savedNote(const SaveResult& result) {
  const auto saved = static_cast<std::int64_t>(result.files.size());
  const std::string folder = folderWords(result.folder);
  const auto& passedOver = result.passedOver;
  if (passedOver.empty()) return savedText(saved, result.skipped, folder);
  std::string note = saved > 0 ? savedText(saved, result.skipped, folder) + " " : "";
  if (passedOver.size() == 1) {
    return note + "Could not save " + passedOver.front().first + ": " + passedOver.front().second;
  }
  note += "Could not save " + std::to_string(passedOver.size()) + " sessions:";
  for (std::size_t i = 0; i < passedOver.size(); ++i) {
    note += (i == 0 ? " " : ", ") + passedOver[i].first;
  }
  return note + ".";
}

// The folder, created when missing; a failure says so in a sentence.
void createFolder(const SessionFolder& folder) {
  try {
    folder.create();
  } catch (const std::filesystem::filesystem_error& error) {
    throw std::runtime_error("Could not create the folder " + folder.url().string() + ": " +
                             error.code().message() + ".");
  }
}

}  // namespace

std::string folderWords(const std::filesystem::path& folder) {
  const auto plain = [](const std::filesystem::path& path) {
    std::filesystem::path normal = path.lexically_normal();
    return normal.has_filename() ? normal : normal.parent_path();
  };
  if (plain(folder) == plain(SessionFolder::standard().url())) return "Downloads > MyChron";
  return folder.string();
}

std::string savedText(std::int64_t saved, std::int64_t skipped, const std::string& folder) {
  if (saved == 1) return "Saved 1 new session to " + folder + ".";
  if (saved != 0) return "Saved " + std::to_string(saved) + " new sessions to " + folder + ".";
  if (skipped != 0) return "Nothing new: every session is already in " + folder + ".";
  return "The MyChron has no sessions.";
}

SaveResult saveNewSessions(BridgeServer& server, const SessionFolder& folder, double waiting) {
  SaveResult result{SaveResult::Case::saved, folder.url(), {}, 0, {}, {}};
  try {
    createFolder(folder);
    auto done = server.withLogger(waiting, [&](const std::shared_ptr<MyChron>& client) {
      for (const SessionInfo& info : inSequence(client->listSessions())) {
        if (folder.existing(info)) {
          ++result.skipped;
          continue;
        }
        Bytes bytes;
        try {
          bytes = server.download(info, *client);
        } catch (const DeviceError& error) {
          // A session the logger cannot send does not hold up the others;
          // a failure of the link itself ends the save.
          if (!error.concernsOneFile()) throw;
          Log::warn("app",
                    "save new sessions: passed over " + info.name + ": " + error.description());
          result.passedOver.emplace_back(info.name, error.description());
          continue;
        }
        auto location = folder.save(bytes, info.name);
        result.files.push_back(location);
        Log::info("app", "saved " + info.name + " (" +
                             humanBytes(static_cast<std::int64_t>(bytes.size())) + ") to " +
                             location.string());
      }
      return true;
    });
    if (!done) {
      server.note(
          "The MyChron was busy with a download for " + siteHost + ". Try again when it finishes.",
          true);
      return {SaveResult::Case::busy, {}, {}, 0, {}, {}};
    }
    server.note(savedNote(result), !result.passedOver.empty());
    return result;
  } catch (const DeviceError& error) {
    return saveFailed(server, folder, std::move(result.files), error.description());
  } catch (const std::exception& error) {
    return saveFailed(server, folder, std::move(result.files), error.what());
  }
}

std::string checkVerdict(const std::vector<std::string>& lines) {
  auto line = std::find_if(lines.rbegin(), lines.rend(),
                           [](const std::string& l) { return l.starts_with("Result:"); });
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
    std::string rest =
        verdict.size() > resultPrefix.size() ? verdict.substr(resultPrefix.size()) : "";
    server.note("Connection check: " + rest, true);
  }
  return {CheckResult::Case::report, report, passed, verdict, {}};
}

}  // namespace vellastra
