/*
 * Reads one colour out of the text of a settings file and writes colours back as hex.
 * lxqtWindowColour walks the text line by line, remembering whether it is inside the palette
 * group, and hands the value to parseHex.
 */
#include "desktop/desktop_colours.h"

#include <charconv>
#include <cstdio>
#include <string>

namespace vellastra {
namespace {

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::optional<Rgb> parseHex(std::string_view text) {
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  std::uint8_t channels[3];
  for (int i = 0; i < 3; ++i) {
    const char* from = text.data() + 1 + 2 * i;
    const auto [end, error] = std::from_chars(from, from + 2, channels[i], 16);
    // from_chars stops quietly at the first character that is no digit, so "5g" would pass as 5
    // without the check of end.
    if (error != std::errc() || end != from + 2) return std::nullopt;
  }
  return Rgb{channels[0], channels[1], channels[2]};
}

}  // namespace

std::optional<Rgb> lxqtWindowColour(std::string_view settings) {
  bool inPalette = false;
  while (!settings.empty()) {
    const auto end = settings.find('\n');
    const std::string_view line = trimmed(settings.substr(0, end));
    settings = end == std::string_view::npos ? std::string_view() : settings.substr(end + 1);
    if (line.starts_with('[')) {
      inPalette = line == "[Palette]";
      continue;
    }
    const auto equals = line.find('=');
    if (!inPalette || equals == std::string_view::npos) continue;
    if (trimmed(line.substr(0, equals)) == "window_color") {
      // The first window_color in the group decides, even when it is no valid colour.
      return parseHex(trimmed(line.substr(equals + 1)));
    }
  }
  return std::nullopt;
}

std::string hexColour(Rgb colour) {
  // Seven characters and the terminating zero.
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", colour.r, colour.g, colour.b);
  return text;
}

}  // namespace vellastra
