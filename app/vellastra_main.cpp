// The vellastra executable: reads the command line, then runs the tray
// application or headless mode.

#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app/application_wording.h"
#include "app/command_line.h"
#include "app/headless.h"
#include "core/base/log.h"
#include "core/base/process_environment.h"
#include "core/base/translation.h"
#include "core/base/unique_fd.h"
#include "core/link/link_config.h"
#include "core/sandbox/sandbox.h"

#ifdef VELLASTRA_HAS_DESKTOP
#include "app/tray_module.h"
#endif

namespace {

void warn(const std::vector<std::string>& warnings) {
  for (const std::string& warning : warnings)
    std::fprintf(stderr, "vellastra: %s\n", warning.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vellastra;
  // A closed standard output must not be taken over by the next socket or
  // event descriptor the agent opens, which report lines would then reach.
  holdStandardDescriptors();
  startTranslation();
  // A write to a socket whose peer has gone must fail, not end the program.
  std::signal(SIGPIPE, SIG_IGN);
  // Every report line reaches a pipe at once.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  std::vector<std::string_view> arguments(argv + 1, argv + argc);
  CommandLine commandLine = parseCommandLine(arguments);
  warn(commandLine.warnings);
  if (commandLine.verbose) Log::verbose = true;
  if (commandLine.version) {
    std::printf("%s\n", std::string(linkVersion).c_str());
    return 0;
  }
  if (commandLine.help) {
    std::fputs(helpText().c_str(), stdout);
    return 0;
  }
  if (commandLine.noSandbox) std::fprintf(stderr, "%s\n", unprotectedNote("vellastra").c_str());
  useApplicationWording(commandLine.headless ? RunMode::headless : RunMode::application);
  std::vector<std::string> ignored;
  const LinkConfig config = linkConfigFor(commandLine, processEnvironment(), ignored);
  warn(ignored);

  if (!commandLine.headless) {
#ifdef VELLASTRA_HAS_DESKTOP
    return runTrayModule(commandLine, config);
#else
    // This build has no tray application to run.
    std::fprintf(stderr, "vellastra: %s\n",
                 tr("this build offers headless mode only; start it with --headless"));
    return 2;
#endif
  }
  Headless::create(commandLine, config)->run();
}
