#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.h"
#include "core/sessions/session_info.h"

namespace vellastra {

// What the logger's comma-separated session list held.
struct SessionListParse {
  std::vector<SessionInfo> sessions;               // accepted rows, in list order
  std::optional<std::vector<std::string>> header;  // the header cells as written
  std::int64_t rows = 0;                           // data lines looked at
  std::int64_t skipped = 0;                        // data lines naming no session file
};

// Never fails: bytes that are not UTF-8 are repaired, and rows that name no
// session file are counted in `skipped` and dropped.
SessionListParse parseSessionList(ByteView bytes);

// Each accepted row as it is read, in list order.
using SessionSink = std::function<void(SessionInfo&&)>;

// The same parse, handing each session to `take` instead of keeping it, so
// that a long list is never held twice: `sessions` stays empty.
SessionListParse parseSessionList(ByteView bytes, const SessionSink& take);

// Splits one line at commas outside double quotes; the quotes themselves are
// dropped and each cell is trimmed of spaces and NULs. Always one cell or more.
std::vector<std::string> splitListRow(std::string_view line);

// The trimmed cell under `column` (a lower-case name), absent when the row has
// no such column or the cell is blank.
std::optional<std::string> listCell(std::string_view column, const std::vector<std::string>& names,
                                    const std::vector<std::string>& cells);

}  // namespace vellastra
