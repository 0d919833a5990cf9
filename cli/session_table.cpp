/*
 * Builds the table in two passes, because a column's width is known only once its cells are. Each
 * session first becomes a row of finished texts, with the translated heading as row 0; then the
 * widest cell of each column sets the padding. Widths are counted in terminal columns, not bytes,
 * so accented and wide characters line up.
 */
#include "cli/session_table.h"

#include <algorithm>
#include <array>
#include <optional>

#include "core/base/text.h"
#include "core/base/translation.h"
#include "core/base/unicode_text.h"

namespace vellastra {
namespace {

constexpr std::string_view absent = "-";
constexpr std::string_view gap = "  ";

struct Column {
  const char* heading;
  bool alignRight;
};

// cellsOf fills its cells in this same order, so a column added or moved must change in both
// places. The headings are fixed at compile time, before a language is chosen, so sessionTable
// translates them when it runs.
constexpr std::array<Column, 7> columns = {{
    {marked("NAME"), false},
    {marked("DATE"), false},
    {marked("TIME"), false},
    {marked("LAPS"), true},
    {marked("BEST"), false},
    {marked("TRACK"), false},
    {marked("SIZE"), true},
}};

std::string orAbsent(const std::optional<std::string>& text) {
  return text ? *text : std::string(absent);
}

std::string orAbsent(const std::optional<std::int64_t>& number) {
  return number ? std::to_string(*number) : std::string(absent);
}

// The texts come from the logger's list: control characters in them are
// shown escaped, never sent to the terminal as they are.
std::array<std::string, columns.size()> cellsOf(const SessionInfo& info) {
  return {escapeControls(info.name),
          escapeControls(orAbsent(info.date)),
          escapeControls(orAbsent(info.time)),
          orAbsent(info.laps),
          escapeControls(orAbsent(info.bestLap)),
          escapeControls(orAbsent(info.track)),
          info.bytes ? shownBytes(*info.bytes) : std::string(absent)};
}

std::string padded(const std::string& text, std::size_t width, bool alignRight) {
  // min keeps the unsigned subtraction from wrapping when the text is wider than the column. For
  // width 4, "12" gets two blanks: in front when aligned right, behind otherwise.
  const std::string padding(width - std::min(width, displayWidth(text)), ' ');
  return alignRight ? padding + text : text + padding;
}

}  // namespace

std::vector<std::string> sessionTable(const std::vector<SessionInfo>& sessions) {
  std::vector<std::array<std::string, columns.size()>> rows;
  std::array<std::string, columns.size()> heading;
  for (std::size_t c = 0; c < columns.size(); ++c) heading[c] = tr(columns[c].heading);
  rows.push_back(heading);
  for (const SessionInfo& info : sessions) rows.push_back(cellsOf(info));

  std::array<std::size_t, columns.size()> widths{};
  for (const auto& row : rows) {
    for (std::size_t c = 0; c < columns.size(); ++c) {
      widths[c] = std::max(widths[c], displayWidth(row[c]));
    }
  }
  std::vector<std::string> lines;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t c = 0; c < columns.size(); ++c) {
      if (c > 0) line += gap;
      line += padded(row[c], widths[c], columns[c].alignRight);
    }
    // On a line of blanks only, find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
    // line is erased.
    line.erase(line.find_last_not_of(' ') + 1);
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace vellastra
