// The two ways in which the user configures the agent, on any text: the
// KARTSYNC_ variables and the command line. Neither ever fails, and what they
// give is usable: finite time limits that the socket layer can wait for, at
// least one attempt, a bridge port that is not 0, `overridden` exactly when
// the logger's address or ports are not the factory ones, and one short line
// for each value left out.
//
// Input: NUL-separated texts. The first six are the values of the six
// variables, in the order of the table (a text starting with 0x01 leaves its
// variable unset); the rest are the arguments of the command line.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "core/base/clock.h"
#include "core/base/numbers.h"
#include "core/link/link_config.h"

namespace {

using namespace vellastra;

void check(bool condition) {
  if (!condition) std::abort();
}

void checkWait(double seconds) {
  check(std::isfinite(seconds));
  (void)pollMilliseconds(seconds);
  (void)deadlineAfter(seconds);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> texts;
  std::string text;
  for (std::size_t i = 0; i <= size; ++i) {
    if (i == size || data[i] == 0) {
      texts.push_back(text);
      text.clear();
    } else {
      text += static_cast<char>(data[i]);
    }
  }
  static const char* const names[] = {
      "KARTSYNC_DEVICE",         "KARTSYNC_KEEPALIVE_PORT",     "KARTSYNC_TIMEOUT_MS",
      "KARTSYNC_RETRY_DELAY_MS", "KARTSYNC_KEEPALIVE_STALL_MS", "KARTSYNC_ATTEMPTS"};
  std::map<std::string, std::string> environment;
  std::size_t next = 0;
  for (const char* name : names) {
    if (next == texts.size()) break;
    const std::string& value = texts[next++];
    if (!value.starts_with('\x01')) environment[name] = value;
  }

  std::vector<std::string> ignored;
  const LinkConfig config = LinkConfig::fromEnvironment(environment, &ignored);
  // Each value left out is one bounded line, whatever it held.
  for (const std::string& sentence : ignored) {
    check(sentence.find('\n') == std::string::npos && sentence.size() < 4096);
  }
  for (double seconds :
       {config.frameTimeout, config.connectTimeout, config.retryDelay, config.keepaliveStall}) {
    checkWait(seconds);
  }
  check(config.connectTimeout <= 5.0 && config.attempts >= 1);
  const bool keepaliveSet = environment.contains("KARTSYNC_KEEPALIVE_PORT") &&
                            parsePort(environment["KARTSYNC_KEEPALIVE_PORT"]).has_value();
  check(config.overridden ==
        (config.deviceHost != "10.0.0.1" || config.tcpPort != 2000 || keepaliveSet));

  const std::vector<std::string_view> arguments(texts.begin() + static_cast<std::ptrdiff_t>(next),
                                                texts.end());
  const CommandLine commandLine = parseCommandLine(arguments);
  check(commandLine.port != 0);
  return 0;
}
