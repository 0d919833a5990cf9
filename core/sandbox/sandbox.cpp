/*
 * Contains the process by its policy and reports how far that went. enterSandbox makes the
 * writable folders, builds the policy, applies the parts through containThisProcess and logs the
 * resulting report. A part that fails does not stop the others or the program; it ends up in the
 * report. SandboxOnce keeps this to one entry per object.
 */
#include "core/sandbox/sandbox.h"

#include <sys/prctl.h>

#include <filesystem>
#include <system_error>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/base/translation.h"
#include "core/sandbox/system_call_filter.h"

namespace vellastra {

SandboxReport containThisProcess(const SandboxPolicy& policy, SandboxOptions options) {
  SandboxReport report;
  // First, so that nothing started later gains what this process lacks.
  report.noNewPrivileges = ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
  // The filter before Landlock: it sets no new privileges on every thread,
  // which Landlock asks of each thread it restricts.
  report.filterFault = applySystemCallFilter();
  // Landlock works with the threads running now, and its outcome is kept even when the filter
  // before it failed.
  report.landlock = applyLandlock(policy, options.threads, options.threadWait);
  return report;
}

std::string describeSandbox(const SandboxReport& report) {
  const LandlockOutcome& landlock = report.landlock;
  std::string text;
  if (landlock.abi == 0) {
    text = "this kernel has no Landlock";
  } else if (landlock.applied) {
    text = "Landlock ABI " + std::to_string(landlock.abi) + " on " + landlock.threads;
  } else {
    text = "Landlock ABI " + std::to_string(landlock.abi) + " not applied";
  }
  // On a kernel with Landlock this part is there even after full success, as some things are left
  // out on any ABI.
  if (!landlock.leftOut.empty()) text += "; left out: " + join(landlock.leftOut, "; ");
  if (!landlock.missing.empty()) text += "; not there: " + join(landlock.missing, ", ");
  text += report.filterFault ? "; no system call filter (" + *report.filterFault + ")"
                             : "; system call filter on every thread";
  if (!report.noNewPrivileges) text += "; new privileges not refused";
  return text;
}

void makeWritableFolders(const SandboxPlaces& places) {
  std::vector<std::filesystem::path> folders = places.sessionFolders;
  if (places.logFolder) folders.push_back(*places.logFolder);
  if (places.settingsFolder) folders.push_back(*places.settingsFolder);
  for (const std::filesystem::path& folder : folders) {
    // A failure is dropped here; the missing folder then shows up in landlock.missing when its
    // rule is added.
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
  }
}

void enterSandbox(const SandboxPlaces& places) {
  // Has to come before the containment: a rule needs an existing folder to open, and afterwards
  // new folders can be made only where the policy lets the process write.
  makeWritableFolders(places);
  const SandboxReport report = containThisProcess(sandboxPolicy(places));
  Log::debug("sandbox", describeSandbox(report));
  const LandlockOutcome& landlock = report.landlock;
  // A kernel without Landlock gives no warning, only the debug line above.
  if (landlock.abi != 0 && !landlock.applied) {
    Log::warn("sandbox", "Landlock could not be applied: " + join(landlock.leftOut, "; "));
  } else if (landlock.applied && !landlock.everyThread) {
    Log::warn("sandbox", "Landlock holds " + landlock.threads);
  }
  if (report.filterFault) {
    Log::warn("sandbox", "the system call filter could not be applied: " + *report.filterFault);
  }
}

void SandboxOnce::enter(const std::function<SandboxPlaces()>& places) {
  if (!wanted_ || entered_) return;
  // Set before the work, so an exception from places() does not lead to a second try.
  entered_ = true;
  enterSandbox(places());
}

std::string unprotectedNote(std::string_view program) {
  // The text is translated first and the program's name put in for {1} afterwards, so the
  // catalogue needs one entry for all programs.
  return fillIn(tr("{1}: running unprotected (--no-sandbox): a fault in it could reach every "
                   "file of this user and start any program"),
                {std::string(program)});
}

}  // namespace vellastra
