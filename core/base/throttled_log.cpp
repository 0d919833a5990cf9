/*
 * Writes the first warning of a kind and key, counts its repeats, and writes that count once the
 * interval is over. There is no timer: passed intervals are found and removed only when warn or
 * writePassed is called, so a caller that wants counts promptly calls writePassed again after the
 * seconds it returned. Both lock lock_ before they touch intervals_.
 */
#include "core/base/throttled_log.h"

#include <algorithm>
#include <utility>

#include "core/base/log.h"
#include "core/base/text.h"

namespace vellastra {
namespace {

// The key of a kind's shared interval once every key is taken; the keys that
// keyFor makes are longer by a NUL at least.
std::string sharedKey(std::string_view kind) { return std::string(kind) + '\0'; }

// The NUL between the parts keeps kind "ab" with key "c" apart from kind "a" with key "bc".
std::string keyFor(std::string_view kind, std::string_view key) {
  return std::string(kind) + '\0' + std::string(key.substr(0, ThrottledLog::keyBytes)) + '\0';
}

std::string intervalWords(double seconds) {
  if (seconds == 60.0) return "the last minute";
  return "the last " + formatInterval(seconds) + " s";
}

}  // namespace

ThrottledLog::ThrottledLog(std::string tag, Settings settings)
    : tag_(std::move(tag)), settings_(std::move(settings)) {}

void ThrottledLog::warn(std::string_view kind, std::string_view key, std::string_view message) {
  std::lock_guard guard(lock_);
  // Negated so that a NaN interval also writes every line.
  if (!(settings_.interval > 0)) {
    Log::warn(tag_, message);
    return;
  }
  const Clock::time_point at = settings_.now();
  // Must come before the lookup: an entry that has passed would otherwise swallow this message,
  // and its count would come too late.
  writePassed(at);
  std::string name = keyFor(kind, key);
  // Shared entries come on top of settings_.keys, at most one for each kind.
  if (!intervals_.contains(name) && intervals_.size() >= settings_.keys) name = sharedKey(kind);
  const auto [it, fresh] = intervals_.try_emplace(std::move(name));
  if (!fresh) {
    ++it->second.heldBack;
    return;
  }
  it->second.ends = at + clockDuration(settings_.interval);
  it->second.message = std::string(message);
  Log::warn(tag_, message);
}

std::optional<double> ThrottledLog::writePassed() {
  std::lock_guard guard(lock_);
  return writePassed(settings_.now());
}

std::optional<double> ThrottledLog::writePassed(Clock::time_point now) {
  std::optional<Clock::time_point> next;
  for (auto it = intervals_.begin(); it != intervals_.end();) {
    // An interval that ends exactly now has passed.
    if (it->second.ends > now) {
      next = next ? std::min(*next, it->second.ends) : it->second.ends;
      ++it;
      continue;
    }
    if (it->second.heldBack > 0) Log::warn(tag_, summary(it->second));
    it = intervals_.erase(it);
  }
  if (!next) return std::nullopt;
  return secondsUntil(*next, now);
}

std::string ThrottledLog::summary(const Interval& interval) const {
  return interval.message + " …and " + groupedDigits(interval.heldBack) + " more like it in " +
         intervalWords(settings_.interval);
}

}  // namespace vellastra
