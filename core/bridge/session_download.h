#pragma once

#include <optional>
#include <string>

#include "core/link/socket.h"

namespace vellastra {

class BridgeServer;

// Fetches the session `name` from the logger and sends it as the reply, or
// the error as JSON. While the file is fetched the connection is watched: if
// the page hangs up, the download is stopped and no reply is written. The
// page's `ticket` marks the work in the gate's state.
void serveSession(BridgeServer& server, TCPSocket& connection, const std::string& name,
                  const std::string& origin, std::optional<std::string> ticket = std::nullopt);

}  // namespace vellastra
