#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "cli/console.h"
#include "cli/download_reporter.h"
#include "core/sessions/session_saver.h"

namespace vellastra {

// kartsync's view of a save: the download's progress through a
// DownloadReporter, then one line per session: "saved …", "skipped …" or
// "stopped: …".
class ConsoleSaveObserver : public SaveObserver {
 public:
  explicit ConsoleSaveObserver(Console& console);

  void downloading(const SessionInfo& info) override;
  void progress(std::int64_t held, std::int64_t total) override;
  void reconnecting(double seconds) override;
  void downloadEnded(const SessionInfo& info) override;
  void saved(const SessionInfo& info, const std::filesystem::path& location,
             std::int64_t bytes) override;
  void passedOver(const std::string& name, const DeviceError& why) override;
  void stopped(const SessionInfo& info) override;

 private:
  Console& console_;
  DownloadReporter reporter_;
};

}  // namespace vellastra
