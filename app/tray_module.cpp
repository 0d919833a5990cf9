/*
 * Locates the tray module relative to the executable, loads it with the dynamic loader and passes
 * control to its entry function. A failure comes back as a null entry with a sentence for the
 * user, which runTrayModule() prints before returning 2.
 */
#include "app/tray_module.h"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/base/translation.h"

namespace vellastra {

std::string trayModulePath() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  // If the link cannot be read, the module is looked for relative to the current directory.
  const std::filesystem::path folder = error ? std::filesystem::path(".") : self.parent_path();
  return (folder / VELLASTRA_TRAY_MODULE).lexically_normal().string();
}

LoadedTrayModule loadTrayModule(const std::string& path) {
  std::error_code error;
  // A module that is not there is one whose package is not installed; the
  // loader's own words ("cannot open shared object file") would not say so.
  if (!std::filesystem::exists(path, error)) {
    return {nullptr,
            fillIn(tr("the tray application is not installed ({1}); install the package {2} for "
                      "it, or start vellastra with --headless to run without it"),
                   {path, trayModulePackage})};
  }
  // RTLD_NOW resolves the module's functions at once, so a missing one fails here with a message,
  // not later in a call.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  void* entry = module != nullptr ? ::dlsym(module, trayModuleEntry) : nullptr;
  // Covers both a failed load and a module that lacks the entry.
  if (entry == nullptr) {
    const char* why = ::dlerror();
    return {nullptr, fillIn(tr("the tray application could not be loaded ({1}); start it with "
                               "--headless to run without it"),
                            {why != nullptr ? std::string(why) : path})};
  }
  return {reinterpret_cast<TrayModuleEntry>(entry), {}};
}

int runTrayModule(const CommandLine& commandLine, const LinkConfig& config) {
  const LoadedTrayModule module = loadTrayModule(trayModulePath());
  if (module.entry == nullptr) {
    std::fprintf(stderr, "vellastra: %s\n", module.failure.c_str());
    return 2;
  }
  return module.entry(&commandLine, &config);
}

}  // namespace vellastra
