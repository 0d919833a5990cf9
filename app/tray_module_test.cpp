#include "app/tray_module.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace vellastra {
namespace {

namespace fs = std::filesystem;

// Where the program comes in packages, headless mode installs without the
// tray's module: starting the tray application must then name the package to
// install, and any module that does not load must still point at --headless.
TEST(TrayModuleTest, AModuleThatCannotBeLoadedIsNamedWithWhatToDoInstead) {
  const fs::path folder =
      fs::temp_directory_path() / ("vellastra-tray-module-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  std::ofstream(folder / "not-a-module.so") << "not a shared object\n";

  struct Case {
    fs::path module;
    std::string says;
  };
  const Case cases[] = {
      {folder / "vellastra-tray.so",
       "the tray application is not installed (" + (folder / "vellastra-tray.so").string() +
           "); install the package vellastra-tray for it, or start vellastra with --headless"},
      {folder / "not-a-module.so", "the tray application could not be loaded ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module);
    const LoadedTrayModule loaded = loadTrayModule(c.module);
    EXPECT_EQ(loaded.entry, nullptr);
    EXPECT_NE(loaded.failure.find(c.says), std::string::npos) << loaded.failure;
    EXPECT_NE(loaded.failure.find("--headless to run without it"), std::string::npos);
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace vellastra
