#include "core/link/environment_help.h"

#include <cmath>

#include "core/link/link_config.h"

namespace vellastra {
namespace {

std::string milliseconds(double seconds) { return std::to_string(std::llround(seconds * 1000)); }

}  // namespace

std::string environmentHelp() {
  const LinkConfig defaults;
  return "Environment (a value that cannot be used is ignored with a warning):\n"
         "  KARTSYNC_DEVICE              the logger's address, host or host:port (default " +
         defaults.deviceHost + ":" + std::to_string(defaults.tcpPort) +
         ")\n"
         "  KARTSYNC_KEEPALIVE_PORT      the logger's UDP keepalive port (default " +
         std::to_string(defaults.keepalivePort) +
         ")\n"
         "  KARTSYNC_TIMEOUT_MS          limit for one message or reply (default " +
         milliseconds(defaults.frameTimeout) +
         ");\n"
         "                               also lowers the connect limit (" +
         milliseconds(defaults.connectTimeout) +
         ")\n"
         "  KARTSYNC_RETRY_DELAY_MS      unit of the growing wait between attempts (default " +
         milliseconds(defaults.retryDelay) +
         ")\n"
         "  KARTSYNC_KEEPALIVE_STALL_MS  how long an unanswered keepalive may last before a\n"
         "                               wait counts as stalled (default " +
         milliseconds(defaults.keepaliveStall) +
         ")\n"
         "  KARTSYNC_ATTEMPTS            attempts per request (default " +
         std::to_string(defaults.attempts) + ")\n";
}

std::string deviceOptionsHelp() {
  const LinkConfig defaults;
  return "  --device ADDR[:PORT]  the logger's address (default " + defaults.deviceHost + ":" +
         std::to_string(defaults.tcpPort) +
         ")\n"
         "  --keepalive-port N    the logger's UDP keepalive port (default " +
         std::to_string(defaults.keepalivePort) + ")\n";
}

}  // namespace vellastra
