/*
 * Keeps whole session files in memory, either handed over or read from a folder, and derives
 * everything else from that one vector. The list text is built anew on each call, row by row, with
 * each cell passed through the same quoting. No method changes the vector after construction, so
 * the order of the files fixes the order of the list, and a pointer from find stays good while the
 * store lives and is not assigned to.
 */
#include "sim/session_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "core/base/ascii_case.h"

namespace vellastra::sim {

namespace {

// The list has no escape for a double quote: the reader drops every one, so
// they are left out here rather than written in a form nothing can read back.
std::string listCell(std::string_view text) {
  std::string cell;
  // A line break inside a cell would split its row in two, so those are dropped as well.
  for (char c : text) {
    if (c != '"' && c != '\n' && c != '\r') cell += c;
  }
  if (cell.find(',') != std::string::npos) return '"' + cell + '"';
  return cell;
}

std::string number(const std::optional<std::int64_t>& value) {
  return value ? std::to_string(*value) : std::string();
}

std::string listRow(const SimFile& file, bool withSizes) {
  // The order must match listColumns, which supplies the header; a new column has to go into both
  // at the same place.
  const std::string cells[] = {
      file.name,         withSizes ? std::to_string(file.bytes.size()) : std::string(),
      file.date,         file.hour,
      number(file.laps), number(file.bestLapNumber),
      file.bestLap,      file.driver,
      file.track,        file.vehicle,
      file.championship, file.venueType,
      file.mode,         file.trk};
  std::string row = listCell(cells[0]);
  for (std::size_t i = 1; i < std::size(cells); ++i) row += ',' + listCell(cells[i]);
  return row;
}

Bytes readWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::filesystem::filesystem_error("cannot read", path,
                                            std::error_code(errno, std::generic_category()));
  }
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void setModificationTime(SimFile& file, const std::filesystem::path& path) {
  struct stat info {};
  // On failure the date and hour cells are left as they were, and the file is still listed.
  if (::stat(path.c_str(), &info) != 0) return;
  std::tm local{};
  if (!::localtime_r(&info.st_mtime, &local)) return;
  char date[16];
  char hour[16];
  std::strftime(date, sizeof date, "%d/%m/%Y", &local);
  std::strftime(hour, sizeof hour, "%H:%M:%S", &local);
  file.date = date;
  file.hour = hour;
}

}  // namespace

SessionStore::SessionStore(std::vector<SimFile> files) : files_(std::move(files)) {}

SessionStore SessionStore::fromFolder(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with('.') && entry.is_regular_file()) paths.push_back(entry.path());
  }
  // Directory iteration has no defined order; sorting keeps the list the same from run to run.
  std::sort(paths.begin(), paths.end());
  std::vector<SimFile> files;
  for (const auto& path : paths) {
    SimFile file;
    file.name = path.filename().string();
    file.bytes = readWholeFile(path);
    setModificationTime(file, path);
    files.push_back(std::move(file));
  }
  return SessionStore(std::move(files));
}

void SessionStore::writeTo(const std::filesystem::path& folder) const {
  std::filesystem::create_directories(folder);
  for (const SimFile& file : files_) {
    const std::filesystem::path path = folder / file.name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.bytes.data()),
              static_cast<std::streamsize>(file.bytes.size()));
    // Closing flushes what is buffered, so a full disk shows up in the check below; a failed open
    // ends there too.
    out.close();
    if (!out) {
      throw std::filesystem::filesystem_error("cannot write", path,
                                              std::make_error_code(std::errc::io_error));
    }
  }
}

const std::vector<SimFile>& SessionStore::files() const { return files_; }

const SimFile* SessionStore::find(std::string_view name) const {
  // Exact matches get a full pass first: with A.XRZ listed before a.xrz, asking for a.xrz must not
  // return the former.
  for (const SimFile& file : files_) {
    if (file.name == name) return &file;
  }
  for (const SimFile& file : files_) {
    if (equalIgnoringAsciiCase(file.name, name)) return &file;
  }
  return nullptr;
}

std::string SessionStore::listText(bool header, bool withSizes) const {
  std::string text;
  if (header) {
    for (std::string_view column : listColumns) {
      if (!text.empty()) text += ',';
      text += column;
    }
    text += '\n';
  }
  // The last row ends in a newline too; without files and header the text is empty.
  for (const SimFile& file : files_) text += listRow(file, withSizes) + '\n';
  return text;
}

}  // namespace vellastra::sim
