#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/link/device_error.h"

namespace vellastra {

// The documents of kartsync's --json, each written as one line by jsonText
// (core/base/json_text.h).

// A logger error as the bridge answers it: "error" (its code), "message" and
// "advice".
nlohmann::json errorJson(const DeviceError& error);
// Another failure, with a code of kartsync's own ("folder", "failed").
nlohmann::json errorJson(const std::string& code, const std::string& message);
// A line of watch --json: `fields` with the event's name as "event".
std::string eventLine(std::string_view event, nlohmann::json fields = nlohmann::json::object());
// A stop by `signal` (Ctrl-C, SIGTERM, SIGHUP) as the failure of a run: the
// bridge's "cancelled", a message that names the signal, and its name as
// "signal" ("SIGINT").
nlohmann::json stoppedJson(int signal);

}  // namespace vellastra
