#pragma once

#include <filesystem>
#include <string>

#include "desktop/desktop_platform.h"

namespace vellastra {

// Start at Login on a Linux desktop: an XDG autostart entry, which the
// desktop runs at login while the file exists, is not marked Hidden and has
// not been switched off in GNOME's startup settings.
class AutostartEntry : public Autostart {
 public:
  // `file` is the entry (for example ~/.config/autostart/vellastra.desktop);
  // `program` what it starts.
  AutostartEntry(std::filesystem::path file, std::filesystem::path program);

  // Off also when the entry is no small regular file (readSettingsFile): the
  // desktop would not make sense of it either.
  bool enabled() const override;
  // On writes the entry whole (replacing one the user had hidden); off
  // removes it. Throws std::filesystem::filesystem_error.
  void setEnabled(bool on) override;

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  std::filesystem::path program_;
};

// The program as one argument of an entry's Exec key: quoted, with the
// characters that quoting and the entry's own escapes give a meaning escaped.
// Throws std::filesystem::filesystem_error for a path that no entry can hold
// (one with a line break).
std::string desktopEntryExec(const std::filesystem::path& program);

// The program as the entry's TryExec key, a plain string with the entry's
// escapes: a desktop skips the entry once the program is gone, as after the
// package is removed. Throws as desktopEntryExec does.
std::string desktopEntryTryExec(const std::filesystem::path& program);

}  // namespace vellastra
