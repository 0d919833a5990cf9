#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/console.h"
#include "cli/download_reporter.h"
#include "core/sessions/session_saver.h"

namespace vellastra {

// What a save says on standard output about each session.
enum class SaveOutput {
  lines,       // "saved …" unless quiet; "skipped …" and "stopped: …" on standard error
  jsonResult,  // nothing: saveJson() is the one document at the end
  jsonEvents,  // a JSON line per saved or passed-over session
};

// kartsync's view of a save: the download's progress through a
// DownloadReporter, then the session's outcome as `output` says.
class ConsoleSaveObserver : public SaveObserver {
 public:
  explicit ConsoleSaveObserver(Console& console, SaveOutput output = SaveOutput::lines);

  void downloading(const SessionInfo& info) override;
  void progress(std::int64_t held, std::int64_t total) override;
  void reconnecting(const BackOff& backOff) override;
  void downloadEnded(const SessionInfo& info) override;
  void sameBytesThere(const SessionInfo& info, const std::filesystem::path& location) override;
  void saved(const SessionInfo& info, const std::filesystem::path& location,
             std::int64_t bytes) override;
  void passedOver(const std::string& name, const DeviceError& why) override;
  void notWritten(const std::string& name, const Sentence& reason) override;
  void stopped(const SessionInfo& info) override;

  // The reporter, for the client's retries outside a save.
  DownloadReporter& reporter() { return reporter_; }

  // The run as one JSON document: "folder", "saved" (name, path, bytes and,
  // when the list gave one, the listed size "listedBytes"), "alreadyThere"
  // (a count), "passedOver" (name with the error's code, message and
  // advice) and "sizeDisagreements" (the saved sessions whose size was not
  // the listed one: name, "bytes", "listedBytes" and the sentence as
  // "message").
  nlohmann::json saveJson(const SaveTally& tally, const std::filesystem::path& folder) const;

 private:
  Console& console_;
  SaveOutput output_;
  DownloadReporter reporter_;
  nlohmann::json saved_ = nlohmann::json::array();
  nlohmann::json passedOver_ = nlohmann::json::array();
};

// kartsync's closing line of a save: what was saved into `folder`, what not,
// what waits for a later run, and the sizes that disagreed with the list.
std::string saveSummary(const SaveTally& tally, const std::filesystem::path& folder);

// The saved sessions whose size disagreed with the list, as --json shows them.
nlohmann::json sizeDisagreementsJson(const std::vector<SizeDisagreement>& disagreements);

// A saved session as --json shows it.
nlohmann::json savedJson(const SessionInfo& info, const std::filesystem::path& location,
                         std::int64_t bytes);

}  // namespace vellastra
