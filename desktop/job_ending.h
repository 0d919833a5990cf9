#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "app/jobs.h"
#include "desktop/alert.h"

namespace vellastra {

// What the status menu shows when a job has finished: files to reveal in the
// file manager at once, an alert, and what to reveal when the alert's first
// button is chosen.
struct JobEnding {
  std::vector<std::filesystem::path> reveal;
  std::optional<Alert> alert;
  std::vector<std::filesystem::path> revealOnFirstButton;

  bool operator==(const JobEnding&) const = default;
};

JobEnding endingOf(const SaveResult& result);
JobEnding endingOf(const CheckResult& result);

}  // namespace vellastra
