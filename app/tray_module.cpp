/*
 * Resolves the tray module's path from the running executable, opens it with dlopen and calls its
 * entry function through a C function pointer.
 */
#include "app/tray_module.h"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace vellastra {

std::string trayModulePath() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  const std::filesystem::path folder = error ? std::filesystem::path(".") : self.parent_path();
  // An absolute VELLASTRA_TRAY_MODULE replaces the folder; a relative one joins it, so /opt/app
  // with ../lib/t.so gives /opt/lib/t.so.
  return (folder / VELLASTRA_TRAY_MODULE).lexically_normal().string();
}

int runTrayModule(const CommandLine& commandLine, const LinkConfig& config) {
  const std::string path = trayModulePath();
  // Never unloaded: the tray application ends the process itself.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  // Skipping dlsym after a failed dlopen keeps the dlopen error for dlerror below; a null handle
  // would also search the global scope.
  void* entry = module != nullptr ? ::dlsym(module, trayModuleEntry) : nullptr;
  if (entry == nullptr) {
    const char* why = ::dlerror();
    std::fprintf(stderr,
                 "vellastra: the tray application could not be loaded (%s); start it with "
                 "--headless to run without it\n",
                 why != nullptr ? why : path.c_str());
    return 2;
  }
  return reinterpret_cast<TrayModuleEntry>(entry)(&commandLine, &config);
}

}  // namespace vellastra
