#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "core/link/device_error.h"

namespace vellastra {

// kartsync's --json: one compact document per line. Keys come out in
// ascending order; bytes that are not UTF-8 are written as U+FFFD, and no
// control character stands in the text (DEL and the C1 controls are escaped
// by number too), so the console prints it as it is.
std::string jsonLine(const nlohmann::json& document);

// A logger error as the bridge answers it: "error" (its code), "message" and
// "advice".
nlohmann::json errorJson(const DeviceError& error);
// Another failure, with a code of kartsync's own ("folder", "failed").
nlohmann::json errorJson(const std::string& code, const std::string& message);
// A stop by `signal` (Ctrl-C, SIGTERM, SIGHUP) as the failure of a run: the
// bridge's "cancelled", a message that names the signal, and its name as
// "signal" ("SIGINT").
nlohmann::json stoppedJson(int signal);

}  // namespace vellastra
