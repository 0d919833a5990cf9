#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/base/bytes.h"
#include "core/link/device_error.h"
#include "core/link/fetch.h"
#include "core/sessions/my_chron.h"
#include "core/sessions/session_folder.h"
#include "core/sessions/session_info.h"

namespace vellastra {

// A session that could not be saved for a reason of its own, and that reason.
struct PassedOver {
  std::string name;
  std::string reason;

  bool operator==(const PassedOver&) const = default;
};

// What one run of the saver did. A listed session ends up in exactly one of
// the three: saved now, already in the folder, or passed over.
struct SaveTally {
  std::vector<std::filesystem::path> saved;  // where each was saved, in saving order
  std::int64_t alreadyThere = 0;             // listed sessions the folder held already
  std::vector<PassedOver> passedOver;        // sessions that failed on their own
};

// What a front end hears while the saver works, all on the saving thread.
// Every call has an empty default, so an observer takes only what it shows.
class SaveObserver {
 public:
  virtual ~SaveObserver() = default;

  // A download of `info` begins; progress() and reconnecting() follow until
  // downloadEnded(), which comes before the session's outcome.
  virtual void downloading(const SessionInfo& /*info*/) {}
  virtual void progress(std::int64_t /*held*/, std::int64_t /*total*/) {}
  // The client waits before it connects again.
  virtual void reconnecting(const BackOff& /*backOff*/) {}
  virtual void downloadEnded(const SessionInfo& /*info*/) {}

  // The outcomes, one per session: found in the folder, saved, passed over.
  virtual void alreadyThere(const SessionInfo& /*info*/,
                            const std::filesystem::path& /*location*/) {}
  virtual void saved(const SessionInfo& /*info*/, const std::filesystem::path& /*location*/,
                     std::int64_t /*bytes*/) {}
  virtual void passedOver(const std::string& /*name*/, const DeviceError& /*why*/) {}
  // A stop ended the run during the download of `info`.
  virtual void stopped(const SessionInfo& /*info*/) {}
};

// How the saver gets the bytes of one session through its client. The
// default is the client's own download; the application fetches through its
// bridge, so that the download shows as the bridge's transfer.
using SessionFetch =
    std::function<Bytes(const SessionInfo& info, MyChron& client, const TransferProgressFn&)>;

// Downloads sessions through one logger client and saves them into a folder
// one at a time, telling an observer as it goes. A failure that belongs to one
// session passes that session over; any other ends the run and is passed on,
// and what was saved before it stays. A session is written only once it has
// arrived whole, through a temporary name. Both the application's save job and
// kartsync save through this class.
class SessionSaver {
 public:
  SessionSaver(MyChron& client, SessionFolder folder, SaveObserver& observer,
               SessionFetch fetch = {});
  ~SessionSaver();
  SessionSaver(const SessionSaver&) = delete;
  SessionSaver& operator=(const SessionSaver&) = delete;

  // Every listed session the folder does not have yet, in ascending sequence.
  // Creates the folder when missing. Throws DeviceError and filesystem_error;
  // `tally` keeps what was done before a throw.
  void saveNew(SaveTally& tally);
  SaveTally saveNew();
  // The named sessions, each downloaded even when a copy is saved already:
  // the new copy gets a numbered name. Throws as saveNew().
  SaveTally download(const std::vector<std::string>& names);

 private:
  void save(const SessionInfo& info, SaveTally& tally);
  void passOver(const std::string& name, const DeviceError& error, SaveTally& tally);

  MyChron& client_;
  SessionFolder folder_;
  SaveObserver& observer_;
  SessionFetch fetch_;
};

// The note after `saved` new sessions and `alreadyThere` present ones, in the
// folder that `folder` names.
std::string savedText(std::int64_t saved, std::int64_t alreadyThere,
                      const std::string& folder = "Downloads > MyChron");

// kartsync's closing line of a save: what was saved into `folder`, and what not.
std::string saveSummary(const SaveTally& tally, const std::filesystem::path& folder);

}  // namespace vellastra
