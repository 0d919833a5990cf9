/*
 * Checks session file names against the accepted form, takes a number out of a name for ordering,
 * and compares two sessions field by field. The name check accepts ASCII only and works byte by
 * byte, while sequence() and operator== go through utf8proc, so that they can tell foreign digits
 * and differently composed letters. Sorting rests on sequence(), which is worked out from the name
 * again at each comparison.
 */
#include "core/sessions/session_info.h"

#include <utf8proc.h>
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "core/base/ascii_case.h"
#include "core/base/numbers.h"

namespace vellastra {

// Lists the extensions in lower case only, so a matcher must ignore case to agree with
// isSessionFileName. The two state one rule and have to change together.
const std::string sessionFilePattern = R"(^[A-Za-z0-9_-]{1,64}\.(xrz|xrk|drk)$)";

const std::array<std::string_view, 14> fiveSColumnOrder = {
    "name",   "size",       "date",    "hour",       "nlap",       "nbest", "best",
    "pilota", "track_name", "veicolo", "campionato", "venue_type", "mode",  "trk"};

namespace {

bool isStemCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

bool isSessionExtension(std::string_view ext) {
  const std::string lower = lowerAscii(ext);
  return lower == "xrz" || lower == "xrk" || lower == "drk";
}

bool isAscii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The NFC form of `s`; ill-formed UTF-8 is returned as it is.
std::string composed(std::string_view s) {
  utf8proc_uint8_t* out = nullptr;
  auto length = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(s.data()),
                             static_cast<utf8proc_ssize_t>(s.size()), &out,
                             static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  // utf8proc_map allocates with malloc, hence std::free. The owner is set up before the length
  // check, so that both returns release the buffer; after an error it holds null, which free
  // ignores.
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owner(out, &std::free);
  if (length < 0) return std::string(s);
  return std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(length));
}

bool canonicallyEqual(const std::string& a, const std::string& b) {
  if (a == b) return true;
  // Normalising leaves ASCII as it is, so two different ASCII strings are settled here without
  // allocating. One ASCII side is not enough: U+212A KELVIN SIGN composes to a plain K.
  if (isAscii(a) && isAscii(b)) return false;
  return composed(a) == composed(b);
}

bool canonicallyEqual(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || canonicallyEqual(*a, *b);
}

// Wider than '0' to '9': superscripts and digits of other scripts count too, so that sequence()
// can refuse such a name instead of skipping the character.
bool isNumeric(utf8proc_int32_t codepoint) {
  switch (utf8proc_category(codepoint)) {
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO: return true;
    default: return false;
  }
}

// The first piece of `name` between dots that is not empty.
std::string_view firstPiece(std::string_view name) {
  std::size_t start = name.find_first_not_of('.');
  if (start == std::string_view::npos) return {};
  std::size_t end = name.find('.', start);
  return name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

}  // namespace

bool isSessionFileName(std::string_view name) {
  constexpr std::size_t extensionLength = 3;
  // One stem character, the dot and the extension make 5 bytes at least. This also keeps the
  // subtraction below from wrapping.
  if (name.size() < 1 + 1 + extensionLength) return false;
  std::size_t dot = name.size() - extensionLength - 1;
  std::string_view stem = name.substr(0, dot);
  if (name[dot] != '.' || stem.size() > 64) return false;
  // The dot was looked for only at its place before the last three bytes, so any other one is in
  // the stem and fails here: "a.b.xrz" has the stem "a.b".
  for (char c : stem) {
    if (!isStemCharacter(c)) return false;
  }
  return isSessionExtension(name.substr(dot + 1));
}

std::int64_t SessionInfo::sequence() const {
  std::string_view piece = firstPiece(name);
  std::string digits;
  bool onlyAscii = true;
  auto* at = reinterpret_cast<const utf8proc_uint8_t*>(piece.data());
  auto left = static_cast<utf8proc_ssize_t>(piece.size());
  while (left > 0) {
    utf8proc_int32_t codepoint = -1;
    utf8proc_ssize_t used = utf8proc_iterate(at, left, &codepoint);
    if (used <= 0) used = 1;  // an ill-formed byte is not a digit
    if (codepoint >= 0 && isNumeric(codepoint)) {
      onlyAscii = onlyAscii && codepoint >= '0' && codepoint <= '9';
      digits.append(reinterpret_cast<const char*>(at), static_cast<std::size_t>(used));
    }
    at += used;
    left -= used;
  }
  if (!onlyAscii) return -1;
  // A piece without digits and a number above INT64_MAX both end as -1.
  return parseInt64(digits).value_or(-1);
}

// Letter case counts: "A_0012.xrz" and "a_0012.xrz" differ. A field added to SessionInfo must be
// added here too, or sessions differing only in it compare equal.
bool SessionInfo::operator==(const SessionInfo& other) const {
  return canonicallyEqual(name, other.name) && bytes == other.bytes &&
         canonicallyEqual(date, other.date) && canonicallyEqual(time, other.time) &&
         laps == other.laps && bestLapNumber == other.bestLapNumber &&
         canonicallyEqual(bestLap, other.bestLap) && canonicallyEqual(track, other.track) &&
         canonicallyEqual(driver, other.driver) && canonicallyEqual(vehicle, other.vehicle) &&
         canonicallyEqual(championship, other.championship);
}

// Names without a usable number have -1 and so come before "a_0.xrz". Neither being earlier does
// not mean equal sessions: "a_12.xrz" and "b_12.xrk" tie.
bool earlierInSequence(const SessionInfo& a, const SessionInfo& b) {
  return a.sequence() < b.sequence();
}

std::vector<SessionInfo> inSequence(std::vector<SessionInfo> sessions) {
  std::stable_sort(sessions.begin(), sessions.end(), earlierInSequence);
  return sessions;
}

}  // namespace vellastra
