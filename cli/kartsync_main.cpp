// The kartsync executable: the logger's sessions, the connection check and
// the bridge from a terminal.

#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/checked_output.h"
#include "cli/json_output.h"
#include "cli/kartsync_command.h"
#include "cli/kartsync_help.h"
#include "cli/subcommands.h"
#include "core/base/json_text.h"
#include "core/base/log.h"
#include "core/base/process_environment.h"
#include "core/base/translation.h"
#include "core/base/unique_fd.h"
#include "core/link/link_config.h"
#include "core/sandbox/sandbox.h"

int main(int argc, char** argv) {
  using namespace vellastra;
  holdStandardDescriptors();
  startTranslation();
  // A write to a socket whose peer has gone must fail, not end the program.
  std::signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  // What --json writes, its messages and advice too, is English for the
  // programs that read it; so is all this thread words then.
  std::optional<KeepEnglish> forJson;
  if (asksForJson(arguments)) forJson.emplace();
  KartsyncCommand command;
  try {
    command = parseKartsyncCommand(arguments);
  } catch (const UsageError& error) {
    std::string help = "kartsync";
    if (error.subcommand()) help += " " + std::string(subcommandName(*error.subcommand()));
    const std::string message = help + ": " + error.what();
    const std::string pointer = fillIn(tr("Run '{1} --help' for what it takes."), {help});
    if (asksForJson(arguments)) {
      nlohmann::json failure = errorJson("usage", message);
      failure["advice"] = pointer;
      standardOutput().write(jsonText(failure) + "\n");
      return finishStandardOutput(exitUsage);
    }
    std::fprintf(stderr, "%s\n%s\n", message.c_str(), pointer.c_str());
    return exitUsage;
  }
  if (command.verbose) Log::verbose = true;
  if (command.noSandbox && command.action == KartsyncCommand::Action::run) {
    std::fprintf(stderr, "%s\n", unprotectedNote("kartsync").c_str());
  }
  switch (command.action) {
    case KartsyncCommand::Action::help:
      standardOutput().write(command.subcommand ? subcommandHelp(*command.subcommand)
                                                : kartsyncHelp());
      return finishStandardOutput(exitDone);
    case KartsyncCommand::Action::version:
      standardOutput().write(std::string(linkVersion) + "\n");
      return finishStandardOutput(exitDone);
    case KartsyncCommand::Action::run: break;
  }
  std::vector<std::string> ignored;
  const LinkConfig config = linkConfigFor(command, processEnvironment(), ignored);
  for (const std::string& sentence : ignored)
    std::fprintf(stderr, "kartsync: %s\n", sentence.c_str());
  // The core's own wording names kartsync, so it stays as it is.
  return finishStandardOutput(runKartsync(command, config));
}
