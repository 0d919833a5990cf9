// The name check of "/sessions/" + a name on any text: the percent-decoding
// gives valid UTF-8 that encodes back to itself, and a name that passes the
// check matches the session file pattern (tested here with a regular
// expression of its own), names one file inside the session folder and one
// file inside the logger's "1:/mem/".

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>

#include "core/base/text.h"
#include "core/base/unicode_text.h"
#include "core/bridge/request_policy.h"
#include "core/sessions/session_info.h"

namespace {

using namespace vellastra;

void check(bool condition) {
  if (!condition) std::abort();
}

std::string percentEncoded(const std::string& text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string encoded;
  for (unsigned char c : text) {
    encoded += '%';
    encoded += digits[c >> 4];
    encoded += digits[c & 0xF];
  }
  return encoded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string raw(reinterpret_cast<const char*>(data), size);
  const std::optional<std::string> decoded = percentDecode(raw);
  if (decoded) {
    check(decodeUtf8Lossy(asBytes(*decoded)) == *decoded);
    check(percentDecode(percentEncoded(*decoded)) == decoded);
  }
  const std::string name = decoded.value_or(raw);

  static const std::regex pattern(sessionFilePattern, std::regex::icase);
  const bool passes = isSessionFileName(name);
  check(passes == std::regex_match(name, pattern));
  if (passes) {
    const std::filesystem::path folder = "/home/driver/Downloads/MyChron";
    check((folder / name).parent_path() == folder && (folder / name).filename() == name);
    check(name.find_first_of(std::string("/\\:\0", 4)) == std::string::npos);
    check(name.front() != '.' && name.find("..") == std::string::npos);
  }

  const std::string_view shown = firstCharacters(raw, 60);
  check(raw.starts_with(shown));
  return 0;
}
