/*
 * Copies the text and shifts the bytes of one letter range by a fixed distance, so the length
 * stays the same and the locale plays no part.
 */
#include "core/base/ascii_case.h"

namespace vellastra {

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string upperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace vellastra
