/*
 * Changes and compares letter case by plain byte ranges, independent of the locale, so bytes of
 * 0x80 and above stay as they are.
 */
#include "core/base/ascii_case.h"

#include <algorithm>

namespace vellastra {
namespace {

char lowerLetter(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

char upperLetter(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), lowerLetter);
  return out;
}

std::string upperAscii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), upperLetter);
  return out;
}

bool equalIgnoringAsciiCase(std::string_view a, std::string_view b) {
  // With both ends given, texts of different lengths are unequal, and neither is read past its
  // end.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return lowerLetter(x) == lowerLetter(y); });
}

}  // namespace vellastra
