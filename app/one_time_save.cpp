/*
 * Starts a save when a found phase is first seen, and words a save's result as two report lines.
 */
#include "app/one_time_save.h"

namespace vellastra {

std::vector<std::string> saveReportLines(const SaveResult& result,
                                         const std::optional<BridgeSnapshot::Outcome>& last) {
  std::string save;
  switch (result.kind) {
    case SaveResult::Case::saved:
      save = "save: saved " + std::to_string(result.files.size()) + ", skipped " +
             std::to_string(result.skipped);
      break;
    case SaveResult::Case::failed:
      save = "save: failed after " + std::to_string(result.files.size()) + ": " + result.message;
      break;
    case SaveResult::Case::busy: save = "save: busy"; break;
  }
  // The note line is there even without an outcome, so the report has two lines in every case.
  return {save, "note: " + (last ? last->text : std::string())};
}

OneTimeSave::OneTimeSave(std::string folderText,
                         std::function<void(const std::filesystem::path&)> startSave)
    : folderText_(std::move(folderText)), startSave_(std::move(startSave)) {}

void OneTimeSave::consider(const LinkState& state) {
  if (state.phase.kind() != LinkPhase::Case::found || started_) return;
  // Set before the callback runs, so a nested call returns early and a callback that throws is not
  // run again.
  started_ = true;
  std::error_code ignored;
  // This overload reports failure through the error code instead of throwing; the path is then
  // empty.
  auto current = std::filesystem::current_path(ignored);
  startSave_(resolveSaveFolder(folderText_, userHome(), current));
}

}  // namespace vellastra
