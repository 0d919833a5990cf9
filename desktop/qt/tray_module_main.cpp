// The tray application's module: what application mode loads (app/tray_module.h).

#include "app/tray_module.h"
#include "desktop/qt/tray_application.h"

// Passes a call made through an unmangled C name on to runTrayApplication and hands back its
// status.
extern "C" int vellastraRunTrayApplication(const vellastra::CommandLine* commandLine,
                                           const vellastra::LinkConfig* config);

// Default visibility keeps the symbol exported even when built with -fvisibility=hidden.
extern "C" __attribute__((visibility("default"))) int vellastraRunTrayApplication(
    const vellastra::CommandLine* commandLine, const vellastra::LinkConfig* config) {
  // Neither pointer may be null, since both become references here.
  return vellastra::runTrayApplication(*commandLine, *config);
}
