/*
 * Turns the bytes of a comma-separated session list into SessionInfo values. parseSessionList
 * repairs the text if needed, draws lines from KeptLines, cuts each with splitListRow, and looks
 * cells up by column name through listCell. Rows whose name passes isSessionFileName become
 * sessions in sessionFromRow and go to the caller's sink; the others are only counted. Lines are
 * views into the raw or repaired text, so that text has to outlive the loop.
 */
#include "core/sessions/session_list.h"

#include <utf8proc.h>
#include <algorithm>

#include "core/base/log.h"
#include "core/base/numbers.h"
#include "core/base/text.h"
#include "core/base/unicode_text.h"

namespace vellastra {

namespace {

constexpr std::size_t loggedLineCharacters = 40;
constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

// Each byte at which decoding fails becomes U+FFFD, and decoding resumes at the very next byte, so
// good text after a bad byte is kept. A replacement takes three bytes for one, so the result may
// outgrow the reserved size.
std::string repairedUtf8(std::string_view rest) {
  std::string text;
  text.reserve(rest.size());
  while (!rest.empty()) {
    std::optional<Decoded> decoded = decodeFirst(rest);
    if (decoded) {
      text.append(rest.substr(0, decoded->length));
      rest.remove_prefix(decoded->length);
    } else {
      text.append(replacementCharacter);
      rest.remove_prefix(1);
    }
  }
  return text;
}

std::string_view trimmedSpacesAndNuls(std::string_view s) {
  // The length is given because a view made from the bare literal would stop at the NUL and hold
  // only the space.
  constexpr std::string_view spaceOrNul(" \0", 2);
  std::size_t first = s.find_first_not_of(spaceOrNul);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(spaceOrNul) - first + 1);
}

bool isOnlyNul(std::string_view s) {
  // Also true for an empty view; next() tests for that separately.
  return std::all_of(s.begin(), s.end(), [](char c) { return c == '\0'; });
}

// The lines of a text one at a time: CR LF, CR alone and LF alone all end a
// line; blank and NUL-only lines are passed over.
class KeptLines {
 public:
  explicit KeptLines(std::string_view text) : text_(text) {}

  // For "a\r\nb" the first call returns "a" and sets start_ to 3, the second returns "b" and sets
  // it to 5, past the size of 4, which ends the loop. Quotes are not considered, so a line break
  // inside a quoted cell still ends the row.
  std::optional<std::string_view> next() {
    while (start_ <= text_.size()) {
      std::size_t end = text_.find_first_of("\r\n", start_);
      if (end == std::string_view::npos) end = text_.size();
      std::string_view line = trimmedLineSpace(text_.substr(start_, end - start_));
      if (end + 1 < text_.size() && text_[end] == '\r' && text_[end + 1] == '\n') ++end;
      start_ = end + 1;
      if (!line.empty() && !isOnlyNul(line)) return line;
    }
    return std::nullopt;
  }

 private:
  std::string_view text_;
  std::size_t start_ = 0;
};

std::string lowercased(std::string_view s) {
  std::string lower;
  lower.reserve(s.size());
  while (!s.empty()) {
    std::optional<Decoded> decoded = decodeFirst(s);
    if (!decoded) {  // callers pass repaired text; keep a stray byte as it is
      lower += s.front();
      s.remove_prefix(1);
      continue;
    }
    // Four bytes hold the longest UTF-8 sequence. A lower-case letter may need a different number
    // of bytes than its capital, so it is encoded afresh rather than changed in place.
    utf8proc_uint8_t encoded[4];
    auto length = utf8proc_encode_char(utf8proc_tolower(decoded->codepoint), encoded);
    lower.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
    s.remove_prefix(decoded->length);
  }
  return lower;
}

std::vector<std::string> lowercased(const std::vector<std::string>& cells) {
  std::vector<std::string> lower;
  lower.reserve(cells.size());
  for (const std::string& cell : cells) lower.push_back(lowercased(cell));
  return lower;
}

std::optional<std::int64_t> integerCell(const std::optional<std::string>& cell) {
  if (!cell) return std::nullopt;
  return parseInt64(*cell);
}

// The caller passes the name because it has already chosen and checked it. Other cells are found
// by column name, so a header may list its columns in a different order. The venue_type, mode and
// trk columns are not carried over.
SessionInfo sessionFromRow(std::string name, const std::vector<std::string>& names,
                           const std::vector<std::string>& cells) {
  auto cell = [&](std::string_view column) { return listCell(column, names, cells); };
  SessionInfo info;
  info.name = std::move(name);
  info.bytes = integerCell(cell("size"));
  info.date = cell("date");
  info.time = cell("hour");
  info.laps = integerCell(cell("nlap"));
  info.bestLapNumber = integerCell(cell("nbest"));
  info.bestLap = cell("best");
  info.track = cell("track_name");
  info.driver = cell("pilota");
  info.vehicle = cell("veicolo");
  info.championship = cell("campionato");
  return info;
}

void noteSkipped(std::string_view line) {
  // Tested first so that no message is built for each skipped row when verbose logging is off.
  if (!Log::verbose.load()) return;
  Log::debug("list", "skipped a row that does not name a session file: " +
                         escapeControls(firstCharacters(line, loggedLineCharacters)));
}

}  // namespace

// The row a_1.xrz,"North, Loop",5 gives three cells, the second being North, Loop. A doubled quote
// toggles twice and vanishes, and after an unclosed quote the remaining commas stay in the last
// cell.
std::vector<std::string> splitListRow(std::string_view line) {
  std::vector<std::string> cells;
  std::string cell;
  bool quoted = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      // The trimmed view points into `cell`, so it has to be copied into the vector before the
      // clear.
      cells.emplace_back(trimmedSpacesAndNuls(cell));
      cell.clear();
    } else {
      cell += c;
    }
  }
  // The last cell has no comma after it. Adding it here also gives an empty line one cell, which
  // the front() calls in parseSessionList rely on.
  cells.emplace_back(trimmedSpacesAndNuls(cell));
  return cells;
}

std::optional<std::string> listCell(std::string_view column, const std::vector<std::string>& names,
                                    const std::vector<std::string>& cells) {
  // If a header repeats a column name, the first one wins.
  auto found = std::find(names.begin(), names.end(), column);
  if (found == names.end()) return std::nullopt;
  auto position = static_cast<std::size_t>(found - names.begin());
  // A row may have fewer cells than there are columns.
  if (position >= cells.size()) return std::nullopt;
  std::string_view value = trimmedLineSpace(cells[position]);
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

SessionListParse parseSessionList(ByteView bytes) {
  std::vector<SessionInfo> sessions;
  // The sink overload leaves `sessions` empty, so the collected ones are moved in afterwards.
  SessionListParse result = parseSessionList(
      bytes, [&sessions](SessionInfo&& info) { sessions.push_back(std::move(info)); });
  result.sessions = std::move(sessions);
  return result;
}

SessionListParse parseSessionList(ByteView bytes, const SessionSink& take) {
  SessionListParse result;
  // Read where it lies unless it needs repairing.
  const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::string repaired;
  if (!isValidUtf8(bytes)) repaired = repairedUtf8(raw);
  // An empty `repaired` stands for no repair: invalid input has at least one byte, so its repaired
  // form is never empty.
  KeptLines lines(repaired.empty() ? raw : std::string_view(repaired));
  std::optional<std::string_view> line = lines.next();
  if (!line) return result;

  std::vector<std::string> names(fiveSColumnOrder.begin(), fiveSColumnOrder.end());
  std::vector<std::string> first = splitListRow(*line);
  // Only the first cell decides whether the line is a header. If it is not, the line stays current
  // and the loop reads it as data; a header is not counted in `rows`.
  if (lowercased(first.front()) == "name") {
    // The lower-case copy has to be made before `first` is moved away.
    names = lowercased(first);
    result.header = std::move(first);
    line = lines.next();
  }
  for (; line; line = lines.next()) {
    // Counted before the name is checked, so `rows` equals the sessions handed over plus
    // `skipped`.
    ++result.rows;
    std::vector<std::string> cells = splitListRow(*line);
    // Both forms of `names` begin with "name", so the fallback is reached only when the first cell
    // is blank, and it returns that same cell for the check below.
    std::string name = listCell("name", names, cells).value_or(cells.front());
    if (!isSessionFileName(name)) {
      ++result.skipped;
      noteSkipped(*line);
      continue;
    }
    take(sessionFromRow(std::move(name), names, cells));
  }
  return result;
}

}  // namespace vellastra
