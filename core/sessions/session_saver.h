#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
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

// A saved session whose bytes were not as many as the list said.
struct SizeDisagreement {
  std::string name;
  std::int64_t listed = 0;
  std::int64_t arrived = 0;

  bool operator==(const SizeDisagreement&) const = default;
};

// "a_0001.xrz: 100 B arrived, the list said 40 KB"
std::string sizeDisagreementText(const SizeDisagreement& disagreement);

// What one run of the saver did. A listed session ends up in exactly one of
// saved now, already in the folder, passed over or held back.
struct SaveTally {
  std::vector<std::filesystem::path> saved;  // where each was saved, in saving order
  std::int64_t alreadyThere = 0;             // listed sessions the folder held already
  std::vector<PassedOver> passedOver;        // sessions that failed on their own
  std::vector<std::string> heldBack;         // sessions not due yet, left for a later run
  // Saved sessions of another size than listed, in saving order.
  std::vector<SizeDisagreement> sizeDisagreements;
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

  // The outcomes, one per session: found in the folder (by its listed size,
  // or by its bytes once downloaded), saved, passed over for a failure of the
  // logger's or of the session's own file (a name the folder's file system
  // does not take).
  virtual void alreadyThere(const SessionInfo& /*info*/,
                            const std::filesystem::path& /*location*/) {}
  virtual void sameBytesThere(const SessionInfo& /*info*/,
                              const std::filesystem::path& /*location*/) {}
  virtual void saved(const SessionInfo& /*info*/, const std::filesystem::path& /*location*/,
                     std::int64_t /*bytes*/) {}
  virtual void passedOver(const std::string& /*name*/, const DeviceError& /*why*/) {}
  virtual void notWritten(const std::string& /*name*/, const Sentence& /*reason*/) {}
  // A stop ended the run during the download of `info`.
  virtual void stopped(const SessionInfo& /*info*/) {}
};

// How the saver gets the bytes of one session through its client. The
// default is the client's own download; the application fetches through its
// gate, so that the download shows as the gate's transfer.
using SessionFetch =
    std::function<Bytes(const SessionInfo& info, MyChron& client, const TransferProgressFn&)>;

// Downloads sessions through one logger client and saves them into a folder
// one at a time, telling an observer as it goes. A failure that belongs to one
// session passes that session over; any other ends the run and is passed on,
// and what was saved before it stays. A session is written only once it has
// arrived whole, through a temporary file; for a new session that file is made
// before it is asked for, so a folder that takes no files fails before a byte
// is fetched, and a session that may be in the folder already is compared
// with it before anything is written. Both the application's save job and
// kartsync save through this class.
class SessionSaver {
 public:
  SessionSaver(MyChron& client, SessionFolder folder, SaveObserver& observer,
               SessionFetch fetch = {});
  ~SessionSaver();
  SessionSaver(const SessionSaver&) = delete;
  SessionSaver& operator=(const SessionSaver&) = delete;

  // Which listed sessions a run tries now; the others are held back.
  using Due = std::function<bool(const SessionInfo&)>;

  // Every listed session the folder does not have yet, in ascending sequence,
  // of those that are `due` (all when empty). A session the list does not
  // recognise as saved is downloaded; when the folder holds its bytes
  // already, under its name or a numbered one, it counts as already there
  // and is not saved again, nor written anywhere. Creates the folder when
  // missing and removes what crashed saves left in it. Throws
  // DeviceError and filesystem_error; `tally` keeps what was done before a
  // throw.
  void saveNew(SaveTally& tally, const Due& due = {});
  SaveTally saveNew();
  // The named sessions, each downloaded and saved as a new copy even when one
  // is saved already: the new copy gets a numbered name. Throws as saveNew().
  SaveTally download(const std::vector<std::string>& names);

  // How long a save waits for another program to let the folder go; a stop
  // of the client ends the wait sooner. Past it the run ends with FolderBusy.
  double folderWaitSeconds = folderWaitLimit;

 private:
  void save(const SessionInfo& info, SaveTally& tally, SameBytes same);
  // The save's temporary file into `pending`; false when the session was
  // passed over.
  bool begin(const SessionInfo& info, std::optional<std::int64_t> expectedBytes,
             std::optional<PendingSave>& pending, SaveTally& tally);
  // The session's bytes; none when it was passed over.
  std::optional<Bytes> fetch(const SessionInfo& info, SaveTally& tally);
  // Where `pending` ended up; none when the session was passed over.
  std::optional<SavedFile> finish(const SessionInfo& info, PendingSave& pending, ByteView bytes,
                                  SameBytes same, SaveTally& tally);
  void sameBytesThere(const SessionInfo& info, const std::filesystem::path& location,
                      SaveTally& tally);
  void passOver(const std::string& name, const DeviceError& error, SaveTally& tally);
  void passOver(const std::string& name, const std::filesystem::filesystem_error& error,
                SaveTally& tally);

  MyChron& client_;
  SessionFolder folder_;
  SaveObserver& observer_;
  SessionFetch fetch_;
};

// The line of a saved session: "saved a_0001.xrz (39 KB) to PATH", ending
// "(the list said 40 KB)" when the list gave another size.
std::string savedLine(const SessionInfo& info, const std::filesystem::path& location,
                      std::int64_t bytes);
// The line of a session whose bytes the folder holds already.
std::string sameBytesLine(const SessionInfo& info, const std::filesystem::path& location);

// The note after `saved` new sessions and `alreadyThere` present ones, in the
// folder that `folder` names.
std::string savedText(std::int64_t saved, std::int64_t alreadyThere,
                      const std::string& folder = "Downloads > MyChron");

// The sizes that disagreed with the list, as the end of the job's note and
// of kartsync's closing line.
std::string sizeDisagreementSentence(const std::vector<SizeDisagreement>& disagreements);

}  // namespace vellastra
