#pragma once

#include "core/bridge/bridge_request.h"
#include "core/link/socket.h"

namespace vellastra {

class BridgeServer;

// Checks the request's Host and Origin, answers preflights and routes GET to
// the endpoints "/", "/status", "/sessions" and "/sessions/" + a name. Every
// problem becomes a reply; nothing is thrown.
void handleRequest(BridgeServer& server, TCPSocket& connection, const BridgeRequest& request);

}  // namespace vellastra
