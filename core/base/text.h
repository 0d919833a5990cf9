#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.h"

namespace vellastra {

// "3c 68 ..." : the first `limit` bytes as lower-case pairs, " ..." when cut.
std::string hex(ByteView bytes, std::size_t limit);
// "3c68...": every byte as a lower-case pair, nothing between them.
std::string hexPacked(ByteView bytes);
// The bytes that "06 09", "0609" or "06:09" write; nothing when a digit is not
// hexadecimal or has no partner.
std::optional<Bytes> parseHex(std::string_view text);
// "1023 B", "2 KB", "1.0 MB"; always with a full stop as decimal separator.
std::string humanBytes(std::int64_t count);
// printf's "%.<digits>f", always in the C locale ("?" for a value too large to
// write out).
std::string formatFixed(double value, int digits);
// "1.1": the shortest decimal that reads back exactly, at least one digit after
// the point.
std::string formatInterval(double seconds);
// "s" unless `count` is 1, for "1 chunk", "2 chunks".
inline const char* plural(std::int64_t count) { return count == 1 ? "" : "s"; }
// The parts with `separator` between them.
std::string join(const std::vector<std::string>& parts, std::string_view separator);
// Whether `bytes` are well-formed UTF-8 (no surrogates, nothing above U+10FFFF).
bool isValidUtf8(ByteView bytes);
// The bytes as UTF-8, each ill-formed sequence replaced by U+FFFD.
std::string decodeUtf8Lossy(ByteView bytes);
// The program's one escaping policy, for text from outside (a request, the
// logger's list and texts) wherever it is printed, logged or put into JSON:
// every control character, C0 (U+0000 to U+001F), DEL and C1 (U+0080 to
// U+009F), is written as a JSON string writes it: "\b", "\f", "\n", "\r"
// and "\t" by name, the others by number ("\u001b", "\u007f", "\u0085").
// So the text can neither end a line nor start one that looks like the
// program's own, nor move a terminal's cursor, and in JSON text that has
// escaped its C0 controls already (nlohmann's dump does) it escapes exactly
// what is left. Other text stays as it is.
std::string escapeControls(std::string_view text);
// How many user-perceived characters of a text from outside loggedText keeps
// unless asked for another count.
inline constexpr std::size_t loggedTextCharacters = 100;
// Text from outside for a log line, bounded whatever arrives: its first
// `characters` user-perceived characters, and never more than four bytes for
// each (a character of many combining marks is cut between code points),
// escaped as escapeControls does. A text that was cut ends in "…" and its
// whole length: "AAAA… (16,000 bytes)".
std::string loggedText(std::string_view text, std::size_t characters = loggedTextCharacters);
// "4,211": the count with a comma between each group of three digits.
std::string groupedDigits(std::int64_t count);
// Whether escapeControls would change `text`.
bool hasControls(std::string_view text);

}  // namespace vellastra
