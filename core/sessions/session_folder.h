#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/base/bytes.h"
#include "core/sessions/session_info.h"

namespace vellastra {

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

  // Writes `bytes` under `name`, or "stem (n).ext" with the first free n from 2,
  // and returns the path used. Throws filesystem_error; an existing file is
  // never changed.
  std::filesystem::path save(ByteView bytes, const std::string& name) const;

  // As above; `beforeMove` runs with the chosen target once the ".part" file is
  // written, just before it is moved (tests take the name in between).
  using MoveHook = std::function<void(const std::filesystem::path& target)>;
  std::filesystem::path save(ByteView bytes, const std::string& name,
                             const MoveHook& beforeMove) const;

 private:
  std::filesystem::path url_;
};

// MyChron in the user's download folder (see downloadFolder): the home
// directory is $HOME, else the password database's.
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
std::string folderFailureText(const std::filesystem::path& folder,
                              const std::filesystem::filesystem_error& error);

// Renames `from` to `to`, failing with EEXIST instead of replacing an existing
// `to`. Uses renameat2(RENAME_NOREPLACE), or link + unlink where the file
// system does not offer it. Throws filesystem_error.
void moveWithoutOverwrite(const std::filesystem::path& from, const std::filesystem::path& to);
// The link + unlink form on its own.
void moveByLink(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace vellastra
