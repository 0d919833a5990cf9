#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellastra {

// One session as the logger lists it. Fields the list left empty are absent;
// dates, times and lap times stay as the list wrote them.
struct SessionInfo {
  std::string name;
  // Braced, so that SessionInfo{"a_0001.xrz"} may leave them out without a warning.
  std::optional<std::int64_t> bytes{};
  std::optional<std::string> date{}, time{};
  std::optional<std::int64_t> laps{}, bestLapNumber{};
  std::optional<std::string> bestLap{}, track{}, driver{}, vehicle{}, championship{};

  // The digits of the name's first dot-separated piece read as one number
  // ('b2_07.xrk' is 207), or -1 when they do not form a 64-bit decimal.
  std::int64_t sequence() const;

  // Strings compare by canonical equivalence, so composed and decomposed
  // spellings of the same name are equal.
  bool operator==(const SessionInfo& other) const;
};

// The order in which the logger recorded them, by sequence().
bool earlierInSequence(const SessionInfo& a, const SessionInfo& b);
// `sessions` in that order, equals as they came: what saving goes through.
std::vector<SessionInfo> inSequence(std::vector<SessionInfo> sessions);

// The names the logger gives its session files, matched ignoring letter case.
extern const std::string sessionFilePattern;
bool isSessionFileName(std::string_view name);

// The columns of a list that has no header line, in order.
extern const std::array<std::string_view, 14> fiveSColumnOrder;

}  // namespace vellastra
