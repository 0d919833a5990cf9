#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/jobs.h"
#include "app/link_state.h"
#include "core/base/home_folder.h"

namespace vellastra {

// The "save:" line and the "note:" line that report the one-time save.
std::vector<std::string> saveReportLines(const SaveResult& result,
                                         const std::optional<BridgeSnapshot::Outcome>& last);

// Headless "--save-new-to": one save, the first time the logger is found in
// this run. A logger lost and found again is not saved twice; a failure is not
// retried.
class OneTimeSave {
 public:
  // `startSave` queues the save into the resolved folder.
  OneTimeSave(std::string folderText, std::function<void(const std::filesystem::path&)> startSave);
  void consider(const LinkState& state);

 private:
  std::string folderText_;
  std::function<void(const std::filesystem::path&)> startSave_;
  bool started_ = false;
};

}  // namespace vellastra
