#include "core/bridge/bridge_records.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/base/json_text.h"
#include "core/link/link_config.h"
#include "core/sessions/session_json.h"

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

// Every solidus of the JSON text written "\/", as the page's description
// has it. In compact output a "/" can only stand inside a string, and no byte
// of a multi-byte UTF-8 sequence is a "/", so escaping them all is exact.
void appendWithSolidusEscaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    if (c == '/') out += '\\';
    out += c;
  }
}

// The body of `j`; "{}" when a string is not UTF-8.
std::string dump(const Json& j) {
  const std::optional<std::string> text = exactJsonText(j);
  if (!text) return "{}";
  std::string escaped;
  escaped.reserve(text->size());
  appendWithSolidusEscaped(escaped, *text);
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

// One session at a time, so that no tree of the whole list is ever held.
void SessionsJsonWriter::add(const SessionInfo& info) {
  if (count_++ > 0) json_ += ',';
  if (const std::optional<std::string> row = exactJsonText(toJson(info))) {
    appendWithSolidusEscaped(json_, *row);
  } else {
    encodable_ = false;
  }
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
