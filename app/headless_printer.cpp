/*
 * Turns a link state into a short word line and prints it with the state's title, comparing it
 * with the last word line to leave out repeats.
 */
#include "app/headless_printer.h"

namespace vellastra {

std::string phaseWord(LinkPhase::Case phase) {
  switch (phase) {
    case LinkPhase::Case::bridgeFailed: return "bridge-failed";
    case LinkPhase::Case::silent: return "silent";
    case LinkPhase::Case::found: return "found";
    case LinkPhase::Case::downloading: return "downloading";
    case LinkPhase::Case::starting: return "starting";
    case LinkPhase::Case::waiting: return "waiting";
    case LinkPhase::Case::working: return "working";
  }
  return {};
}

std::string wordLine(const LinkState& state) {
  std::string line = phaseWord(state.phase.kind());
  // A total of 0 stands for an unknown size, and the line is then plain "downloading".
  if (state.phase.kind() == LinkPhase::Case::downloading && state.phase.transfer().total > 0) {
    line += " " + std::to_string(percentage(state.phase.transfer())) + "%";
  }
  if (state.stopping) line += " stopping";
  return line;
}

HeadlessPrinter::HeadlessPrinter(std::function<void(const std::string&)> writeLine)
    : writeLine_(std::move(writeLine)) {}

void HeadlessPrinter::show(const LinkState& state) {
  std::string line = wordLine(state);
  // 41 of 100 and 415 of 1000 both give "downloading 41%", so the second prints nothing. The first
  // state prints, as lastWordLine_ starts empty.
  if (line == lastWordLine_) return;
  lastWordLine_ = line;
  writeLine_("state: " + line + ": " + title(state));
}

}  // namespace vellastra
