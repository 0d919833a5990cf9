#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "sim/sim_file.h"

namespace vellastra::sim {

// The files of the simulated logger and the list text that describes them.
class SessionStore {
 public:
  SessionStore() = default;
  explicit SessionStore(std::vector<SimFile> files);

  // Every regular file of `folder` whose name does not start with ".", in name
  // order; the date and hour cells come from the file's modification time.
  // Throws std::filesystem::filesystem_error.
  static SessionStore fromFolder(const std::filesystem::path& folder);

  // Writes every file into `folder`, made when missing, so that whoever runs
  // the simulator can compare what they download with what it serves.
  // Throws std::filesystem::filesystem_error.
  void writeTo(const std::filesystem::path& folder) const;

  const std::vector<SimFile>& files() const;
  // The file of that name; letter case is ignored when no name matches exactly,
  // as on the logger's memory card. nullptr when there is none.
  const SimFile* find(std::string_view name) const;

  // One line per file in the 14-column order, optionally after a header line;
  // cells holding a comma are written in double quotes.
  std::string listText(bool header, bool withSizes) const;

 private:
  std::vector<SimFile> files_;
};

// The list's columns, in the order the 5S writes them.
inline constexpr std::string_view listColumns[] = {
    "name",   "size",       "date",    "hour",       "nlap",       "nbest", "best",
    "pilota", "track_name", "veicolo", "campionato", "venue_type", "mode",  "trk"};

}  // namespace vellastra::sim
