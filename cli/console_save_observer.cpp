#include "cli/console_save_observer.h"

#include "core/base/text.h"

namespace vellastra {

ConsoleSaveObserver::ConsoleSaveObserver(Console& console)
    : console_(console), reporter_(console) {}

void ConsoleSaveObserver::downloading(const SessionInfo& info) { reporter_.begin(info); }

void ConsoleSaveObserver::progress(std::int64_t held, std::int64_t total) {
  reporter_.progress(held, total);
}

void ConsoleSaveObserver::reconnecting(double seconds) { reporter_.reconnecting(seconds); }

void ConsoleSaveObserver::downloadEnded(const SessionInfo&) { reporter_.end(); }

void ConsoleSaveObserver::saved(const SessionInfo& info, const std::filesystem::path& location,
                                std::int64_t bytes) {
  console_.line("saved " + info.name + " (" + humanBytes(bytes) + ") to " + location.string());
}

void ConsoleSaveObserver::passedOver(const std::string& name, const DeviceError& why) {
  console_.line("skipped " + name + ": " + why.description());
}

void ConsoleSaveObserver::stopped(const SessionInfo& info) {
  console_.line("stopped: " + info.name + " was not saved");
}

}  // namespace vellastra
