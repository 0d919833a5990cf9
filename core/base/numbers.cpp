/*
 * Turns text into numbers, giving nothing instead of a partial or clamped value. The integer
 * parsers share one reader that yields a sign and a 64-bit magnitude, and each then applies its
 * own range; the 16-bit and port parsers narrow the 64-bit result step by step. Doubles go through
 * strtod in a fixed locale, with checks around it for what strtod would let pass.
 */
#include "core/base/numbers.h"

#include <locale.h>
#include <stdlib.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

namespace vellastra {
namespace {

// The sign is kept apart so that the magnitude can hold both the largest unsigned value and
// 9223372036854775808, the magnitude of the smallest signed one.
struct SignedDigits {
  bool negative = false;
  std::uint64_t magnitude = 0;
};

// An optional sign, then one or more ASCII digits, then nothing.
std::optional<SignedDigits> parseSignedDigits(std::string_view text) {
  SignedDigits result;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    result.negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Only digits are left here, so the remaining way to fail is a value beyond 64 bits.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), result.magnitude);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return result;
}

// The characters strtod would skip by itself; parseDouble turns them away first.
bool isLeadingSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Created once and kept for the life of the process. It makes "." the decimal point whatever
// locale the program has set.
locale_t cLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  return locale;
}

}  // namespace

std::optional<std::uint64_t> parseUInt64(std::string_view text) {
  const auto digits = parseSignedDigits(text);
  // "-0" passes as 0; "-1" does not.
  if (!digits || (digits->negative && digits->magnitude != 0)) return std::nullopt;
  return digits->magnitude;
}

std::optional<std::uint16_t> parseUInt16(std::string_view text) {
  const auto value = parseUInt64(text);
  if (!value || *value > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

std::optional<std::uint16_t> parsePort(std::string_view text) {
  const auto port = parseUInt16(text);
  if (!port || *port == 0) return std::nullopt;
  return port;
}

std::optional<std::int64_t> parseInt64(std::string_view text) {
  auto digits = parseSignedDigits(text);
  if (!digits) return std::nullopt;
  constexpr std::uint64_t maxPositive = std::numeric_limits<std::int64_t>::max();
  if (!digits->negative) {
    if (digits->magnitude > maxPositive) return std::nullopt;
    return static_cast<std::int64_t>(digits->magnitude);
  }
  if (digits->magnitude > maxPositive + 1) return std::nullopt;
  // This magnitude does not fit in an int64_t, so it cannot be converted and then negated like the
  // others.
  if (digits->magnitude == maxPositive + 1) return std::numeric_limits<std::int64_t>::min();
  return -static_cast<std::int64_t>(digits->magnitude);
}

std::optional<double> parseDouble(std::string_view text) {
  if (text.empty() || isLeadingSpace(text.front())) return std::nullopt;
  const std::string copy(text);  // strtod needs the terminating NUL
  char* end = nullptr;
  const double value = strtod_l(copy.c_str(), &end, cLocale());
  // strtod stops at the first character it cannot use: "12ms" ends at the "m" and is rejected. A
  // NUL inside the text stops it early too.
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  // "inf", "nan" and values too large for a double are no time limit.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace vellastra
