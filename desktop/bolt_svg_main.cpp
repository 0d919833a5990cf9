// Writes the application's icons, drawn from the bolt's geometry, into the
// icon theme folder named by the only argument (hicolor/scalable/apps/… and
// hicolor/symbolic/apps/… below it).

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "desktop/bolt.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: vellastra-icon THEME-FOLDER\n", stderr);
    return 2;
  }
  for (const vellastra::InstalledIcon& icon : vellastra::installedIcons()) {
    const std::filesystem::path folder = std::filesystem::path(argv[1]) / icon.folder;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    std::ofstream out(folder / icon.file, std::ios::binary | std::ios::trunc);
    out << icon.svg;
    out.close();
    if (!out) {
      std::fprintf(stderr, "vellastra-icon: could not write %s\n", (folder / icon.file).c_str());
      return 1;
    }
  }
  return 0;
}
