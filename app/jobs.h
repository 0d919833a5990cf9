#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/check/diagnose.h"
#include "core/gate/logger_gate.h"
#include "core/gate/sighting_limits.h"
#include "core/sessions/session_folder.h"
#include "core/sessions/session_saver.h"

namespace vellastra {

// How long the application's jobs wait for the logger while a page's request has it.
inline constexpr double jobLoggerWait = 5.0;

// The outcome of saving new sessions. `skipped` counts the sessions that were
// already in the folder (the "save:" line's word); sessions that could not be
// saved are in `passedOver`, never in `skipped`.
struct SaveResult {
  enum class Case { saved, failed, busy };
  Case kind = Case::busy;
  std::filesystem::path folder;
  std::vector<std::filesystem::path> files;  // saved, in saving order (also before a failure)
  std::int64_t skipped = 0;                  // saved: sessions already in the folder
  std::string message;                       // failed: why it stopped
  // saved: sessions passed over because of a failure of their own (an empty
  // file, no such file), with the sentence that says why.
  std::vector<PassedOver> passedOver;

  bool operator==(const SaveResult&) const = default;
};

// The outcome of the connection check.
struct CheckResult {
  enum class Case { report, failed, busy };
  Case kind = Case::busy;
  std::filesystem::path report;  // report: where it was written
  bool passed = false;           // report
  std::string verdict;           // report: the report's "Result:" line
  std::string message;           // failed: why the report could not be written

  bool operator==(const CheckResult&) const = default;
};

// How the outcome notes name the folder: the standard one as "Downloads >
// MyChron" (with the name of the user's download folder), any other by its path.
std::string folderWords(const std::filesystem::path& folder);

// Copies every session that `folder` lacks, in ascending sequence, with the
// SessionSaver, fetching through the gate so that the download shows as
// progress. Leaves a note in the gate. Files saved before a failure stay.
// Runs on the calling thread.
SaveResult saveNewSessions(LoggerGate& gate, const SessionFolder& folder,
                           double waiting = jobLoggerWait);

// Runs the connection check while holding the logger and writes its report
// into `folder`. Runs on the calling thread.
CheckResult runConnectionCheck(LoggerGate& gate, const SessionFolder& folder,
                               double waiting = jobLoggerWait,
                               SightingLimits limits = SightingLimits::forCheck());

// The last line of a report that begins with "Result:", or "Result: see the report.".
std::string checkVerdict(const std::vector<std::string>& lines);

}  // namespace vellastra
