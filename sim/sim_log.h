#pragma once

#include <string_view>

namespace vellastra::sim {

// The simulator's request lines: "HH:MM:SS.mmm [sim] message" on stderr, one
// whole line per write, nothing at all when quiet.
class SimLog {
 public:
  explicit SimLog(bool quiet);
  void line(std::string_view message) const;

 private:
  bool quiet_;
};

}  // namespace vellastra::sim
