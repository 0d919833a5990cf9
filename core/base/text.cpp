#include "core/base/text.h"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "core/base/unicode_text.h"

namespace vellastra {

namespace {

constexpr char32_t replacement = 0xFFFD;

// Does not check `c`: a surrogate or a value above U+10FFFF would be written out as it is. U+FFFD
// takes the three-byte branch and gives EF BF BD.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

struct LeadByte {
  std::size_t length;                  // 0 when the byte cannot start a sequence
  std::uint8_t secondLow, secondHigh;  // allowed range of the second byte
};

// The narrowed second bytes keep out overlong forms: after E0 anything below A0 would encode less
// than U+0800, and after F0 anything below 90 less than U+10000. C0 and C1 could only spell ASCII
// in two bytes, so they start nothing.
LeadByte leadByte(std::uint8_t b) {
  if (b < 0x80) return {1, 0, 0};
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};  // no surrogates
  if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};  // nothing above U+10FFFF
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  return {0, 0, 0};
}

// The length of the well-formed sequence at `bytes[at]`, or of its longest
// well-formed start (a maximal subpart) when it is cut or ill-formed; `whole`
// says which.
std::size_t sequenceAt(ByteView bytes, std::size_t at, bool& whole) {
  const LeadByte lead = leadByte(bytes[at]);
  whole = lead.length > 0;
  // ASCII and a byte that cannot lead both take one byte; `whole` already tells them apart.
  if (lead.length <= 1) return 1;
  std::size_t used = 1;
  while (used < lead.length && at + used < bytes.size()) {
    const std::uint8_t b = bytes[at + used];
    // Only the second byte's range depends on the lead. For E2 82 41 the 82 fits and the 41 does
    // not, so two bytes are used and the "A" is left for the next call. For ED A0 80 the A0
    // already fails, so one byte is used.
    const bool fits =
        used == 1 ? (b >= lead.secondLow && b <= lead.secondHigh) : (b >= 0x80 && b <= 0xBF);
    if (!fits) break;
    ++used;
  }
  whole = used == lead.length;
  return used;
}

// The control character that begins at text[at]: its code point and the
// bytes it takes, one for C0 and DEL, two for the UTF-8 form of C1 (U+0080
// to U+009F); none (length 0) for any other character.
struct Control {
  unsigned char code = 0;
  std::size_t length = 0;
};

Control controlAt(std::string_view text, std::size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x20 || byte == 0x7F) return {byte, 1};
  if (byte != 0xC2 || at + 1 >= text.size()) return {};
  const auto next = static_cast<unsigned char>(text[at + 1]);
  return next >= 0x80 && next <= 0x9F ? Control{next, 2} : Control{};
}

// The escape of the control character `code` (below U+00A0), as JSON writes
// it: the usual five by name, the others as \u00 and two hex digits.
void appendEscape(std::string& out, unsigned char code) {
  static constexpr char digits[] = "0123456789abcdef";
  switch (code) {
    case '\b': out += "\\b"; break;
    case '\f': out += "\\f"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    default: out.append("\\u00").append(1, digits[code >> 4]).append(1, digits[code & 0xF]);
  }
}

}  // namespace

namespace {

constexpr char hexDigits[] = "0123456789abcdef";

void appendHexPair(std::string& out, std::uint8_t byte) {
  out += hexDigits[byte >> 4];
  out += hexDigits[byte & 0x0F];
}

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string hex(ByteView bytes, std::size_t limit) {
  std::string out;
  const std::size_t shown = std::min(limit, bytes.size());
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) out += ' ';
    appendHexPair(out, bytes[i]);
  }
  if (bytes.size() > limit) out += " ...";
  return out;
}

std::string hexPacked(ByteView bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) appendHexPair(out, byte);
  return out;
}

std::optional<Bytes> parseHex(std::string_view text) {
  Bytes bytes;
  int high = -1;
  for (const char c : text) {
    if (c == ' ' || c == ':') continue;
    const int digit = hexDigitValue(c);
    if (digit < 0) return std::nullopt;
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<std::uint8_t>(high * 16 + digit));
      high = -1;
    }
  }
  if (high >= 0) return std::nullopt;
  return bytes;
}

std::string humanBytes(std::int64_t count) {
  // Negative counts end here too. Below, 1048575 is still divided by 1024 and rounds up to "1024
  // KB".
  if (count <= 1023) return std::to_string(count) + " B";
  if (count <= 1048575) return formatFixed(static_cast<double>(count) / 1024, 0) + " KB";
  return formatFixed(static_cast<double>(count) / 1048576, 1) + " MB";
}

std::string formatFixed(double value, int digits) {
  // The largest double has 309 digits before the point, so it fits with a few decimals; a larger
  // `digits` can overrun the buffer, which to_chars reports as an error.
  char buffer[400];
  auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, digits);
  if (error != std::errc()) return "?";
  return std::string(buffer, end);
}

std::string formatInterval(double seconds) {
  // Fixed notation: the shortest general form writes 100000 as "1e+05".
  char buffer[512];
  // Without a precision, to_chars writes the fewest digits that give the same double back. 512
  // characters hold that for any double, so the error is not looked at.
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
  std::string text(buffer, result.ptr);
  // The "n" catches "inf" and "nan", which must not get a ".0".
  if (text.find_first_of(".n") == std::string::npos) text += ".0";
  return text;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) joined += separator;
    joined += parts[i];
  }
  return joined;
}

bool isValidUtf8(ByteView bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    bool whole = false;
    i += sequenceAt(bytes, i, whole);
    if (!whole) return false;
  }
  return true;
}

// Ill-formed sequences are replaced by maximal subparts, one U+FFFD each, as
// the Unicode standard recommends.
std::string decodeUtf8Lossy(ByteView bytes) {
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    bool whole = false;
    const std::size_t used = sequenceAt(bytes, i, whole);
    if (whole) {
      out.append(reinterpret_cast<const char*>(bytes.data() + i), used);
    } else {
      appendUtf8(out, replacement);
    }
    i += used;
  }
  return out;
}

std::string escapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (const Control control = controlAt(text, i); control.length > 0) {
      appendEscape(out, control.code);
      i += control.length - 1;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string loggedText(std::string_view text, std::size_t characters) {
  std::string_view kept = firstCharacters(text, characters);
  const std::size_t byteLimit = characters * 4;
  if (kept.size() > byteLimit) {
    std::size_t end = byteLimit;
    // Back to the start of the code point the limit falls in.
    while (end > 0 && (static_cast<unsigned char>(kept[end]) & 0xC0) == 0x80) --end;
    kept = kept.substr(0, end);
  }
  std::string out = escapeControls(kept);
  if (kept.size() < text.size()) {
    out += "… (" + groupedDigits(static_cast<std::int64_t>(text.size())) + " bytes)";
  }
  return out;
}

std::string groupedDigits(std::int64_t count) {
  const std::string digits = std::to_string(count);
  const std::size_t sign = count < 0 ? 1 : 0;
  std::string out = digits.substr(0, sign);
  for (std::size_t i = sign; i < digits.size(); ++i) {
    if (i > sign && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

bool hasControls(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (controlAt(text, i).length > 0) return true;
  }
  return false;
}

}  // namespace vellastra
