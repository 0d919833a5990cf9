#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.h"
#include "core/gate/bridge_snapshot.h"
#include "core/gate/device_sighting.h"
#include "core/gate/logger_gate.h"
#include "core/link/device_error.h"
#include "core/sessions/session_info.h"

namespace vellastra {

// The work under way as "/status" shows it: the gate's LoggerWork with its
// times as seconds, to a tenth.
struct WorkBody {
  UseKind kind = UseKind::list;
  double since = 0;
  std::optional<std::string> ticket;
  std::optional<ClientStep> step;
  std::optional<double> retryIn;
  bool operator==(const WorkBody&) const = default;
};
// `now` is on the clock of the work's times.
WorkBody workBodyOf(const LoggerWork& work, Clock::time_point now);

// The reply to GET /status. app, version and api are written by the encoder.
struct StatusBody {
  std::string kind;
  DeviceSighting device;
  bool busy = false;
  std::optional<TransferProgress> transfer;
  std::optional<WorkBody> work;
};
// The body for a server of `kind` from one status of its gate.
StatusBody statusBodyOf(std::string kind, const GateStatus& status);

struct SessionsBody {
  std::vector<SessionInfo> sessions;
};

struct ErrorBody {
  std::string error;
  std::string message;
  std::optional<std::string> advice;
};

// JSON text as jsonText writes it (core/base/json_text.h), with absent
// optionals left out and the solidus escaped as "\/". "{}" when a string
// cannot be encoded (it is not valid UTF-8).
std::string encodeJson(const DeviceSighting& sighting);
std::string encodeJson(const TransferProgress& progress);
std::string encodeJson(const WorkBody& work);
std::string encodeJson(const StatusBody& body);
std::string encodeJson(const SessionsBody& body);
std::string encodeJson(const ErrorBody& body);

// The body of GET /sessions written as the sessions come, the same text as
// encodeJson(SessionsBody) without holding the list, or a tree of it, on the
// way: a long list costs its JSON text and little more.
class SessionsJsonWriter {
 public:
  SessionsJsonWriter();
  // Room for the JSON of a list of `listBytes` bytes, taken before the first
  // session so that the text is not moved, and held twice, as it grows. Only
  // the pages written to become resident.
  void expectList(std::size_t listBytes);
  void add(const SessionInfo& info);
  std::int64_t count() const;
  // The whole body; the writer is spent afterwards.
  std::string finish();

 private:
  std::string json_;
  std::int64_t count_ = 0;
  bool encodable_ = true;
};

// The logger error as the page sees it: its code, message and advice.
ErrorBody errorBodyFor(const DeviceError& error);

// The answer when the logger stayed in use for the whole wait.
ErrorBody busyErrorBody();

}  // namespace vellastra
