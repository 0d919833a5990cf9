#include "core/bridge/bridge_records.h"

#include <utility>

#include <nlohmann/json.hpp>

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

std::string_view keepaliveText(KeepaliveState state) {
  switch (state) {
    case KeepaliveState::answering: return "answering";
    case KeepaliveState::silent: return "silent";
    case KeepaliveState::notChecked: return "not-checked";
    case KeepaliveState::inUse: return "in-use";
  }
  return "not-checked";
}

DeviceSighting::DeviceSighting(std::string address, std::optional<std::string> thisMac,
                               bool onDeviceNetwork, KeepaliveState keepalive,
                               std::optional<bool> greeted)
    : address_(std::move(address)),
      thisMac_(std::move(thisMac)),
      onDeviceNetwork_(onDeviceNetwork),
      keepalive_(keepalive),
      greeted_(greeted),
      found_(keepalive_ == KeepaliveState::answering || keepalive_ == KeepaliveState::inUse ||
             greeted_.value_or(false)) {}

std::string encodeJson(const DeviceSighting& sighting) { return dump(toJson(sighting)); }

std::string encodeJson(const TransferProgress& progress) { return dump(toJson(progress)); }

std::string encodeJson(const StatusBody& body) {
  Json j = {{"api", 1},          {"app", "kartsync"},
            {"busy", body.busy}, {"device", toJson(body.device)},
            {"kind", body.kind}, {"version", std::string(linkVersion)}};
  if (body.transfer) j["transfer"] = toJson(*body.transfer);
  return dump(j);
}

std::string encodeJson(const SessionsBody& body) {
  Json sessions = Json::array();
  for (const SessionInfo& info : body.sessions) sessions.push_back(toJson(info));
  return dump(Json{{"sessions", std::move(sessions)}});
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
