/*
 * Builds two help texts from templates that are translated first and filled with values
 * afterwards. The values come from a default-constructed LinkConfig, so a changed default shows up
 * in the help without an edit here.
 */
#include "core/link/environment_help.h"

#include <cmath>

#include "core/base/translation.h"
#include "core/link/link_config.h"

namespace vellastra {
namespace {

// Rounds rather than truncates, so a product that lands just below a whole number does not lose a
// millisecond; 2.5 seconds gives "2500".
std::string milliseconds(double seconds) { return std::to_string(std::llround(seconds * 1000)); }

}  // namespace

std::string environmentHelp() {
  const LinkConfig defaults;
  // Values match placeholders by position, so {4}, the connect limit, must stay fourth in the list
  // even though it shares an entry with {3}.
  return fillIn(
      tr("Environment (a value that cannot be used is ignored with a warning):\n"
         "  KARTSYNC_DEVICE              the logger's address, host or host:port (default {1})\n"
         "  KARTSYNC_KEEPALIVE_PORT      the logger's UDP keepalive port (default {2})\n"
         "  KARTSYNC_TIMEOUT_MS          limit for one message or reply (default {3});\n"
         "                               also lowers the connect limit ({4})\n"
         "  KARTSYNC_RETRY_DELAY_MS      unit of the growing wait between attempts (default {5})\n"
         "  KARTSYNC_KEEPALIVE_STALL_MS  how long an unanswered keepalive may last before a\n"
         "                               wait counts as stalled (default {6})\n"
         "  KARTSYNC_ATTEMPTS            attempts per request (default {7})\n"),
      {defaults.deviceHost + ":" + std::to_string(defaults.tcpPort),
       std::to_string(defaults.keepalivePort), milliseconds(defaults.frameTimeout),
       milliseconds(defaults.connectTimeout), milliseconds(defaults.retryDelay),
       milliseconds(defaults.keepaliveStall), std::to_string(defaults.attempts)});
}

// Numbering starts again at {1} here, independent of environmentHelp().
std::string deviceOptionsHelp() {
  const LinkConfig defaults;
  return fillIn(tr("  --device ADDR[:PORT]  the logger's address (default {1})\n"
                   "  --keepalive-port N    the logger's UDP keepalive port (default {2})\n"),
                {defaults.deviceHost + ":" + std::to_string(defaults.tcpPort),
                 std::to_string(defaults.keepalivePort)});
}

}  // namespace vellastra
