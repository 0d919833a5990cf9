#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/console.h"
#include "cli/download_reporter.h"
#include "core/link/device_error.h"
#include "core/sessions/my_chron.h"
#include "core/sessions/session_folder.h"
#include "core/sessions/session_info.h"

namespace vellastra {

// What one run of the saver did.
struct SaveTally {
  std::vector<std::filesystem::path> saved;  // in saving order
  std::int64_t present = 0;                  // sessions the folder had already
  std::vector<std::string> skipped;          // sessions that failed on their own
};

// The closing line of save-new: what was saved into `folder`, and what not.
std::string saveSummary(const SaveTally& tally, const std::filesystem::path& folder);

// Downloads sessions through one logger client and saves them into a folder
// one at a time, with their progress and one line per session on the console.
// A failure that belongs to one session is reported and skipped; any other
// ends the run and is passed on, and what was saved before it stays. A
// session is written only once it has arrived whole, through a temporary name.
class SessionSaver {
 public:
  SessionSaver(MyChron& client, SessionFolder folder, Console& console);
  ~SessionSaver();
  SessionSaver(const SessionSaver&) = delete;
  SessionSaver& operator=(const SessionSaver&) = delete;

  // The named sessions, each downloaded even when a copy is saved already:
  // the new copy gets a numbered name. Throws DeviceError and filesystem_error.
  SaveTally download(const std::vector<std::string>& names);
  // Every listed session the folder does not have yet, in ascending sequence.
  // Throws DeviceError and filesystem_error.
  SaveTally saveNew();

 private:
  void save(const SessionInfo& info, SaveTally& tally);

  MyChron& client_;
  SessionFolder folder_;
  Console& console_;
  DownloadReporter reporter_;
};

}  // namespace vellastra
