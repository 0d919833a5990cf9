#include "core/bridge/bridge_records.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/base/text.h"
#include "core/link/link_config.h"

namespace vellastra {
namespace {

using Json = nlohmann::json;  // std::map objects: keys come out in ascending byte order

Json toJson(const DeviceSighting& sighting) {
  Json j = {{"address", sighting.address()},
            {"found", sighting.found()},
            {"keepalive", keepaliveText(sighting.keepalive())},
            {"onDeviceNetwork", sighting.onDeviceNetwork()}};
  if (sighting.greeted()) j["greeted"] = *sighting.greeted();
  if (sighting.thisMac()) j["thisMac"] = *sighting.thisMac();
  return j;
}

Json toJson(const TransferProgress& progress) {
  return {{"name", progress.name}, {"received", progress.received}, {"total", progress.total}};
}

// Seconds to a tenth, which is as fine as a page shows them.
double tenths(double seconds) { return std::round(seconds * 10) / 10; }

Json toJson(const WorkBody& work) {
  Json j = {{"kind", std::string(useKindText(work.kind))}, {"since", work.since}};
  if (work.step) {
    j["phase"] = std::string(clientPhaseText(work.step->phase));
    j["attempt"] = work.step->attempt;
    j["attempts"] = work.step->attempts;
  }
  if (work.retryIn) j["retryIn"] = *work.retryIn;
  if (work.ticket) j["ticket"] = *work.ticket;
  return j;
}

// Compact, UTF-8 as it is, and every solidus escaped. In compact output a "/"
// can only stand inside a string, and no byte of a multi-byte UTF-8 sequence
// is a "/", so escaping them all after the dump is exact.
std::string dump(const Json& j) {
  std::string text;
  try {
    text = j.dump();
  } catch (const Json::exception&) {
    return "{}";  // a string that is not valid UTF-8
  }
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    if (c == '/') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

}  // namespace

std::string encodeJson(const DeviceSighting& sighting) { return dump(toJson(sighting)); }

std::string encodeJson(const TransferProgress& progress) { return dump(toJson(progress)); }

std::string encodeJson(const WorkBody& work) { return dump(toJson(work)); }

WorkBody workBodyOf(const LoggerWork& work, Clock::time_point now) {
  std::optional<double> retryIn = work.retryIn(now);
  if (retryIn) retryIn = tenths(*retryIn);
  return {work.kind, tenths(std::max(0.0, secondsSince(work.since, now))), work.ticket, work.step,
          retryIn};
}

StatusBody statusBodyOf(std::string kind, const GateStatus& status) {
  const BridgeSnapshot& state = status.snapshot;
  std::optional<WorkBody> work;
  if (state.work) work = workBodyOf(*state.work, status.at);
  return {std::move(kind), status.sighting, state.busy, state.transfer, std::move(work)};
}

std::string encodeJson(const StatusBody& body) {
  Json j = {{"api", 1},          {"app", "kartsync"},
            {"busy", body.busy}, {"device", toJson(body.device)},
            {"kind", body.kind}, {"version", std::string(linkVersion)}};
  if (body.transfer) j["transfer"] = toJson(*body.transfer);
  if (body.work) j["work"] = toJson(*body.work);
  return dump(j);
}

std::string encodeJson(const SessionsBody& body) {
  SessionsJsonWriter writer;
  for (const SessionInfo& info : body.sessions) writer.add(info);
  return writer.finish();
}

SessionsJsonWriter::SessionsJsonWriter() : json_(R"({"sessions":[)") {}

std::int64_t SessionsJsonWriter::count() const { return count_; }

// A row's JSON is about twice its text in the list: the keys are longer than
// the commas, and the list's columns that the JSON leaves out are short.
void SessionsJsonWriter::expectList(std::size_t listBytes) {
  json_.reserve(json_.size() + listBytes / 2 * 5 + 64);
}

// The keys of toJson(SessionInfo) in ascending order, as dump() writes them.
void SessionsJsonWriter::add(const SessionInfo& info) {
  json_ += count_++ == 0 ? "{" : ",{";
  bool first = true;
  const auto key = [&](std::string_view name) {
    if (!first) json_ += ',';
    first = false;
    json_ += '"';
    json_ += name;
    json_ += "\":";
  };
  const auto textField = [&](std::string_view name, const std::optional<std::string>& value) {
    if (!value) return;
    key(name);
    text(*value);
  };
  const auto numberField = [&](std::string_view name, const std::optional<std::int64_t>& value) {
    if (!value) return;
    key(name);
    char digits[24];
    json_.append(digits, std::to_chars(digits, digits + sizeof digits, *value).ptr);
  };
  textField("bestLap", info.bestLap);
  numberField("bestLapNumber", info.bestLapNumber);
  numberField("bytes", info.bytes);
  textField("championship", info.championship);
  textField("date", info.date);
  textField("driver", info.driver);
  numberField("laps", info.laps);
  key("name");
  text(info.name);
  textField("time", info.time);
  textField("track", info.track);
  textField("vehicle", info.vehicle);
  json_ += '}';
}

// As dump() escapes: the quote, the backslash, the control characters (the
// usual five by name, the others by their number in four hex digits), and the
// solidus; the rest as UTF-8. Unlike dump(), DEL and the C1 controls are
// escaped by number too, so that the text holds no control character at all
// and kartsync can print it as it is. A text that is not UTF-8 makes the
// whole body "{}".
void SessionsJsonWriter::text(std::string_view value) {
  if (!isValidUtf8(asBytes(value))) encodable_ = false;
  json_ += '"';
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    switch (c) {
      case '"': json_ += "\\\""; break;
      case '\\': json_ += "\\\\"; break;
      case '/': json_ += "\\/"; break;
      case '\b': json_ += "\\b"; break;
      case '\f': json_ += "\\f"; break;
      case '\n': json_ += "\\n"; break;
      case '\r': json_ += "\\r"; break;
      case '\t': json_ += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == '\x7f') {
          appendJsonEscape(json_, static_cast<unsigned char>(c));
        } else if (const unsigned char c1 = c1ControlAt(value, i)) {
          appendJsonEscape(json_, c1);
          ++i;
        } else {
          json_ += c;
        }
    }
  }
  json_ += '"';
}

std::string SessionsJsonWriter::finish() {
  if (!encodable_) return "{}";
  json_ += "]}";
  return std::move(json_);
}

std::string encodeJson(const ErrorBody& body) {
  Json j = {{"error", body.error}, {"message", body.message}};
  if (body.advice) j["advice"] = *body.advice;
  return dump(j);
}

ErrorBody errorBodyFor(const DeviceError& error) {
  return {error.code(), error.description(), error.advice()};
}

ErrorBody busyErrorBody() {
  return {"busy", "The helper is still busy with the MyChron. Try again in a moment.",
          std::nullopt};
}

}  // namespace vellastra
