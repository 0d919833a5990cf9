#pragma once

#include <libintl.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/base/translation.h"

namespace vellastra {

// Speaks `language` ("it", "pseudo", "C") in this test process from here on,
// from the build's own catalogues. gettext keeps what it has looked up until
// the domain is set again, which the textdomain call does.
// `numbers` is the locale of LC_NUMERIC, for the decimal separator.
inline void speakForTesting(const std::string& language, const char* numbers = "C.UTF-8") {
  setenv("LANGUAGE", language.c_str(), 1);
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  setenv("LANG", "C.UTF-8", 1);
  setenv("LC_NUMERIC", numbers, 1);
  startTranslation();
}

// Whether `text` came whole through the pseudo-language: it begins with "⟦"
// and ends with "⟧", and outside the texts so wrapped (which may hold
// others) there are no letters, only spaces and punctuation. A text that
// escaped translation, or one cut short, is not.
inline bool isPseudo(std::string_view text) {
  constexpr std::string_view open = "⟦", close = "⟧";
  if (!text.starts_with(open)) return false;
  int depth = 0;
  for (std::size_t at = 0; at < text.size();) {
    if (text.substr(at).starts_with(open)) {
      ++depth;
      at += open.size();
    } else if (text.substr(at).starts_with(close)) {
      if (--depth < 0) return false;
      at += close.size();
    } else {
      const unsigned char c = static_cast<unsigned char>(text[at]);
      if (depth == 0 && (c >= 0x80 || std::isalpha(c) != 0)) return false;
      ++at;
    }
  }
  return depth == 0;
}

}  // namespace vellastra
