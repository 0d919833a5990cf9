#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/base/bytes.h"

namespace vellastra::sim {

// One file the simulated logger holds, with what its list row says about it.
// Empty strings give empty cells.
struct SimFile {
  std::string name;
  Bytes bytes;
  std::string date;  // "18/05/2024"
  std::string hour;  // "14:03:27"
  std::optional<std::int64_t> laps;
  std::optional<std::int64_t> bestLapNumber;
  std::string bestLap;  // "0:47.913"
  std::string driver;
  std::string track;
  std::string vehicle;
  std::string championship;
  std::string venueType;
  std::string mode;
  std::string trk;
};

}  // namespace vellastra::sim
