// Writes the application's icon, drawn from the bolt's geometry, to the file
// named by the only argument.

#include <cstdio>
#include <fstream>

#include "app/desktop/bolt.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: vellastra-icon OUTPUT.svg\n", stderr);
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << vellastra::applicationIconSvg();
  out.close();
  if (!out) {
    std::fprintf(stderr, "vellastra-icon: could not write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
