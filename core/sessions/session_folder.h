#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/base/bytes.h"
#include "core/base/translation.h"
#include "core/base/unique_fd.h"
#include "core/sessions/session_info.h"

namespace vellastra {

// Where a finished save ended up: a new file, or a copy with the same bytes
// that the folder held already.
struct SavedFile {
  std::filesystem::path location;
  bool alreadyThere = false;

  bool operator==(const SavedFile&) const = default;
};

// Whether a save that finds a copy with the same bytes keeps to that copy or
// writes a numbered one all the same (a download asked for by name).
enum class SameBytes { areTheCopy, getANewCopy };

class PendingSave;

// How long a save waits for other savers to let the folder go before it gives
// up, and what ends the wait sooner (the user asking for a stop).
inline constexpr double folderWaitLimit = 30.0;
struct FolderWait {
  double seconds = folderWaitLimit;
  std::function<bool()> stopped;
};

// A save that gave up waiting for the folder: another program kept it locked.
// Its path is the save's temporary file, its code EBUSY.
class FolderBusy : public std::filesystem::filesystem_error {
 public:
  FolderBusy(const std::filesystem::path& temporary, double waited);
  double waited() const { return waited_; }

 private:
  double waited_;
};

// The local folder that holds saved sessions, one file per session under the
// session's own name. Saving never overwrites a file and never leaves a
// half-written file under a final name.
class SessionFolder {
 public:
  explicit SessionFolder(std::filesystem::path url);
  // MyChron in the download folder of the user running the process, by
  // default ~/Downloads/MyChron.
  static SessionFolder standard();

  const std::filesystem::path& url() const;

  // Creates the folder and its missing parents. Throws filesystem_error.
  void create() const;

  // The saved copy of `info`: the file of its name whose size is the listed
  // size. A session listed without a size is never taken as saved.
  std::optional<std::filesystem::path> existing(const SessionInfo& info) const;

  // The file under `name` or one of its numbered names ("stem (n).ext") that
  // holds exactly `bytes`. Only files of that size are read.
  std::optional<std::filesystem::path> sameBytes(const std::string& name, ByteView bytes) const;
  // Whether a regular file is under `name` or one of its numbered names: one
  // that may hold the session's bytes, whatever its size.
  bool mayHold(const std::string& name) const;

  // Removes the temporary files that no save holds any more (left by a save
  // that crashed), of every session. A save under way keeps its own.
  void removeLeftovers() const;

  // Starts a save of the session `name`: makes its temporary file, ours
  // alone, before any byte is fetched, so that a folder that cannot take
  // files says so at once. With `expectedBytes` the room for them is taken
  // too, so that a folder too full for the session fails here. Leftover
  // temporary files that no save holds any more are removed, of every
  // session. Throws filesystem_error.
  PendingSave begin(const std::string& name,
                    std::optional<std::int64_t> expectedBytes = std::nullopt) const;

  // begin() and PendingSave::finish() in one: writes `bytes` under `name`, or
  // "stem (n).ext" with the first free n from 2, unless a copy holds the same
  // bytes already. Throws filesystem_error; an existing file is never changed.
  SavedFile save(ByteView bytes, const std::string& name,
                 SameBytes same = SameBytes::areTheCopy) const;

 private:
  std::filesystem::path url_;
};

// A save under way: the temporary file beside the session's final name,
// created exclusively and locked while it lives, so that no other writer
// holds it and no clean-up takes it. Dropping it unfinished removes the file.
class PendingSave {
 public:
  PendingSave(PendingSave&& other) noexcept;
  PendingSave& operator=(PendingSave&&) = delete;
  PendingSave(const PendingSave&) = delete;
  ~PendingSave();

  const std::filesystem::path& temporary() const { return temporary_; }

  // Writes `bytes` durably, then, with the folder locked against other
  // savers: a copy with the same bytes (unless `same` asks for a new copy)
  // makes this save that copy and the temporary file goes; otherwise the
  // file takes the first free name and never replaces one. The folder is
  // waited for as `wait` says: past its limit FolderBusy is thrown, and a
  // stop ends the wait with ECANCELED. Throws filesystem_error; the
  // temporary file is gone after a failure.
  SavedFile finish(ByteView bytes, SameBytes same = SameBytes::areTheCopy,
                   const FolderWait& wait = {});

  // Runs with the chosen name just before the move (tests take the name in between).
  using MoveHook = std::function<void(const std::filesystem::path& target)>;
  MoveHook beforeMove;

 private:
  friend class SessionFolder;
  PendingSave(std::filesystem::path folder, std::string name, std::filesystem::path temporary,
              UniqueFd file);
  void discard();

  std::filesystem::path folder_;
  std::string name_;
  std::filesystem::path temporary_;
  UniqueFd file_;
  std::int64_t reserved_ = 0;  // the file's length before the bytes are written
};

// Whether a file error belongs to the one session being saved (its name does
// not suit the folder's file system) rather than to the folder, which then
// takes no file at all (full, read-only, gone).
bool fileErrorConcernsOneSession(const std::error_code& error);

// MyChron in the download folder of `home` (see downloadFolder), with
// `xdgConfigHome` the value of XDG_CONFIG_HOME (empty when unset).
std::filesystem::path standardSessionFolderPath(const std::filesystem::path& home,
                                                std::string_view xdgConfigHome);
// The same for the user running the process: the home directory is $HOME,
// else the password database's.
std::filesystem::path standardSessionFolderPath();

// The name of the folder that holds the standard folder: "Downloads",
// "Téléchargements".
std::string downloadFolderName(const std::filesystem::path& folder = standardSessionFolderPath());
// How texts name the standard folder: the download folder's name, " > " and
// "MyChron", e.g. "Downloads > MyChron" or "Téléchargements > MyChron".
std::string standardFolderWords(const std::filesystem::path& folder = standardSessionFolderPath());

// A failure to make `folder` or to write into it, as a sentence that names
// the folder and the reason: "Could not create the folder /proc/nope: No such
// file or directory." or "Could not save a_0001.xrz in the folder …: …".
Sentence folderFailureText(const std::filesystem::path& folder,
                           const std::filesystem::filesystem_error& error);
// The reason alone: "No space left on device", "another program kept it
// locked for 30.0 s".
Sentence folderFailureReason(const std::filesystem::filesystem_error& error);

// Renames `from` to `to`, failing with EEXIST instead of replacing an existing
// `to`. Uses renameat2(RENAME_NOREPLACE), or link + unlink where the file
// system does not offer it. Throws filesystem_error.
void moveWithoutOverwrite(const std::filesystem::path& from, const std::filesystem::path& to);
// The link + unlink form on its own.
void moveByLink(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace vellastra
