#pragma once

#include <functional>
#include <string>

#include "app/link_state.h"

namespace vellastra {

// "found", "downloading", ... : the word of a phase in headless reports.
std::string phaseWord(LinkPhase::Case phase);
// The phase word, the percentage of a sized download, and " stopping" while a
// stop is pending: "downloading 42% stopping".
std::string wordLine(const LinkState& state);

// Headless mode's "state:" lines, one whenever the word line changes; a
// change of the title alone prints nothing.
class HeadlessPrinter {
 public:
  explicit HeadlessPrinter(std::function<void(const std::string&)> writeLine);
  void show(const LinkState& state);

 private:
  std::function<void(const std::string&)> writeLine_;
  std::string lastWordLine_;
};

}  // namespace vellastra
