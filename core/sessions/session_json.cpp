/*
 * Turns a SessionInfo into a JSON object and back. Writing leaves absent fields out, and reading
 * takes a missing key and a null alike as absent. A value of the wrong kind throws
 * std::invalid_argument naming its key, so a caller gets a whole session or none.
 */
#include "core/sessions/session_json.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace vellastra {

namespace {

template <class Value>
void putIfPresent(nlohmann::json& j, const char* key, const std::optional<Value>& value) {
  if (value) j[key] = *value;
}

// The pointer leads into `j` itself, so it holds only while `j` lives unchanged.
const nlohmann::json* presentValue(const nlohmann::json& j, const char* key) {
  auto found = j.find(key);
  if (found == j.end() || found->is_null()) return nullptr;
  return &*found;
}

// Never returns, so the readers can go straight on to get<>() after their check.
[[noreturn]] void wrongKind(const char* key, const char* wanted) {
  throw std::invalid_argument(std::string("session \"") + key + "\" is not " + wanted);
}

std::optional<std::string> readText(const nlohmann::json& j, const char* key) {
  const nlohmann::json* value = presentValue(j, key);
  if (!value) return std::nullopt;
  if (!value->is_string()) wrongKind(key, "a string");
  return value->get<std::string>();
}

std::optional<std::int64_t> readInteger(const nlohmann::json& j, const char* key) {
  const nlohmann::json* value = presentValue(j, key);
  if (!value) return std::nullopt;
  // The library keeps non-negative integers it parses as unsigned, and is_number_integer() is true
  // for those too, so they must be dealt with first. Otherwise 9223372036854775808 would pass the
  // check below and come out negative.
  if (value->is_number_unsigned()) {
    auto unsignedValue = value->get<std::uint64_t>();
    if (unsignedValue > static_cast<std::uint64_t>(INT64_MAX)) wrongKind(key, "a 64-bit integer");
    return static_cast<std::int64_t>(unsignedValue);
  }
  // A number with a fraction part is refused even when whole: 12.0 is stored as a float. Negative
  // integers pass.
  if (!value->is_number_integer()) wrongKind(key, "an integer");
  return value->get<std::int64_t>();
}

}  // namespace

// The keys are spelled out again in sessionInfoFromJson; one renamed only here would read back as
// absent, or for "name" make reading throw.
nlohmann::json toJson(const SessionInfo& info) {
  nlohmann::json j = nlohmann::json::object();
  j["name"] = info.name;
  putIfPresent(j, "bytes", info.bytes);
  putIfPresent(j, "date", info.date);
  putIfPresent(j, "time", info.time);
  putIfPresent(j, "laps", info.laps);
  putIfPresent(j, "bestLapNumber", info.bestLapNumber);
  putIfPresent(j, "bestLap", info.bestLap);
  putIfPresent(j, "track", info.track);
  putIfPresent(j, "driver", info.driver);
  putIfPresent(j, "vehicle", info.vehicle);
  putIfPresent(j, "championship", info.championship);
  return j;
}

// Only "name" is required, and any string will do for it, even an empty one. Keys not read here
// are ignored.
SessionInfo sessionInfoFromJson(const nlohmann::json& j) {
  if (!j.is_object()) throw std::invalid_argument("a session is not a JSON object");
  std::optional<std::string> name = readText(j, "name");
  if (!name) throw std::invalid_argument("a session has no \"name\"");
  SessionInfo info;
  info.name = std::move(*name);
  info.bytes = readInteger(j, "bytes");
  info.date = readText(j, "date");
  info.time = readText(j, "time");
  info.laps = readInteger(j, "laps");
  info.bestLapNumber = readInteger(j, "bestLapNumber");
  info.bestLap = readText(j, "bestLap");
  info.track = readText(j, "track");
  info.driver = readText(j, "driver");
  info.vehicle = readText(j, "vehicle");
  info.championship = readText(j, "championship");
  return info;
}

}  // namespace vellastra
