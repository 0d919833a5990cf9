#pragma once

#include <optional>
#include <string>

#include "core/link/socket.h"

namespace vellastra {

class BridgeServer;

// Serves GET /events, a stream of Server-Sent Events: the status body (as
// "/status" answers it) as an event "status" at once and whenever it
// changes, a running download's progress at most once per the timings'
// eventInterval, and a comment line after eventHeartbeat of silence, until
// the page goes away or stops reading within the send limit. Holds one of the
// server's event stream slots meanwhile; without a free one the page gets
// 503 "busy". Only ever the latest state is written, never a queue of them,
// and never with a lock of the gate held, so a slow page holds up nobody.
void serveEvents(BridgeServer& server, TCPSocket& connection,
                 const std::optional<std::string>& origin);

}  // namespace vellastra
