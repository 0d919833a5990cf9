#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/link/device_error.h"
#include "core/sessions/session_info.h"

namespace vellastra {

// What the keepalive said of the logger when the bridge last looked.
enum class KeepaliveState {
  answering,
  silent,
  notChecked,  // this computer is not on the logger's network, so nobody asked
  inUse,       // the bridge is using the logger, so it did not ask
};

// "answering", "silent", "not-checked" or "in-use", as JSON and log lines write it.
std::string_view keepaliveText(KeepaliveState state);

// What the bridge knows about the logger on the network. `found` follows from
// the other fields: the logger answered the keepalive, the bridge is using it,
// or it answered HELLO.
class DeviceSighting {
 public:
  DeviceSighting(std::string address, std::optional<std::string> thisMac, bool onDeviceNetwork,
                 KeepaliveState keepalive, std::optional<bool> greeted);

  const std::string& address() const { return address_; }
  const std::optional<std::string>& thisMac() const { return thisMac_; }
  bool onDeviceNetwork() const { return onDeviceNetwork_; }
  KeepaliveState keepalive() const { return keepalive_; }
  // Present only when the greeting (the HELLO step) was made.
  const std::optional<bool>& greeted() const { return greeted_; }
  bool found() const { return found_; }

  bool operator==(const DeviceSighting&) const = default;

 private:
  std::string address_;
  std::optional<std::string> thisMac_;
  bool onDeviceNetwork_;
  KeepaliveState keepalive_;
  std::optional<bool> greeted_;
  bool found_;
};

// The download the bridge is running; total is 0 while no size is known.
struct TransferProgress {
  std::string name;
  std::int64_t received = 0;
  std::int64_t total = 0;
  bool operator==(const TransferProgress&) const = default;
};

// The bridge's observable state. Two notes with the same text still differ by
// their time, so every note counts as a change.
struct BridgeSnapshot {
  struct Outcome {
    std::string text;
    bool failed = false;
    std::chrono::system_clock::time_point at;
    // The link to the logger itself failed, rather than one session or a
    // use that somebody stopped.
    bool linkFailed = false;
    bool operator==(const Outcome&) const = default;
  };
  bool busy = false;
  std::optional<TransferProgress> transfer;
  bool stopping = false;
  std::optional<Outcome> last;
  bool operator==(const BridgeSnapshot&) const = default;
};

// The reply to GET /status. app, version and api are written by the encoder.
struct StatusBody {
  std::string kind;
  DeviceSighting device;
  bool busy = false;
  std::optional<TransferProgress> transfer;
};

struct SessionsBody {
  std::vector<SessionInfo> sessions;
};

struct ErrorBody {
  std::string error;
  std::string message;
  std::optional<std::string> advice;
};

// Compact JSON with keys in ascending order, absent optionals left out, the
// solidus escaped as "\/" and other characters as UTF-8. "{}" when a string
// cannot be encoded (it is not valid UTF-8).
std::string encodeJson(const DeviceSighting& sighting);
std::string encodeJson(const TransferProgress& progress);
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
  void text(std::string_view value);

  std::string json_;
  std::int64_t count_ = 0;
  bool encodable_ = true;
};

// The logger error as the page sees it: its code, message and advice.
ErrorBody errorBodyFor(const DeviceError& error);

// The answer when the logger stayed in use for the whole wait.
ErrorBody busyErrorBody();

}  // namespace vellastra
