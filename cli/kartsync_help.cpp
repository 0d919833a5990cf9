#include "cli/kartsync_help.h"

#include "core/link/environment_help.h"
#include "core/link/link_config.h"

namespace vellastra {
namespace {

// MyChron in the XDG download folder, as the main help explains.
const std::string folderDefault = "the session folder";

std::string commonOptions() {
  return "  -v, --verbose     debug lines in the log on standard error\n"
         "  -h, --help        print this help and exit\n";
}

}  // namespace

std::string kartsyncHelp() {
  return "Usage: kartsync [-v] <subcommand> [options]\n"
         "\n"
         "Reads sessions from a MyChron 5 or 5S on this computer's Wi-Fi, from a terminal.\n"
         "It only ever reads from the logger.\n"
         "\n"
         "Subcommands:\n"
         "  serve             run the bridge for " +
         siteHost +
         " in the foreground\n"
         "  diagnose          check the connection step by step and save a report\n"
         "  list              list the logger's sessions\n"
         "  download NAME...  download the named sessions\n"
         "  save-new          save every session that is not saved yet\n"
         "  watch             save new sessions each time the logger comes back, until stopped\n"
         "\n"
         "Options:\n" +
         commonOptions() +
         "  --version         print the version and exit\n"
         "\n"
         "`kartsync <subcommand> --help` tells more. Sessions are saved into the session\n"
         "folder, MyChron in the download folder (XDG_DOWNLOAD_DIR in\n"
         "~/.config/user-dirs.dirs, else ~/Downloads), unless --to names another folder;\n"
         "a saved file is never overwritten.\n"
         "\n"
         "Exit status: 0 done, 1 failed (the logger, the check, the disk, or a session\n"
         "skipped), 2 a bad command line, 128 + the signal's number when stopped during a\n"
         "download.\n"
         "\n" +
         environmentHelp();
}

std::string subcommandHelp(Subcommand subcommand) {
  switch (subcommand) {
    case Subcommand::serve:
      return "Usage: kartsync serve [--port N] [-v]\n"
             "\n"
             "Runs the local bridge that " +
             siteHost +
             "'s page talks to, in the foreground,\n"
             "with its log on standard error. Ctrl-C ends it.\n"
             "\n"
             "Options:\n"
             "  --port N          the port on 127.0.0.1 (default " +
             std::to_string(defaultBridgePort) + ")\n" + commonOptions();
    case Subcommand::diagnose:
      return "Usage: kartsync diagnose [--save DIR]\n"
             "\n"
             "Checks step by step everything that talking to the logger needs, prints each\n"
             "line as it goes and saves the report as a text file to send back.\n"
             "Exit status 0 when the check passed, 1 when it stopped at a step.\n"
             "\n"
             "Options:\n"
             "  --save DIR        where the report goes (default: " +
             folderDefault + ")\n" + commonOptions();
    case Subcommand::list:
      return "Usage: kartsync list [--json]\n"
             "\n"
             "Lists the logger's sessions: name, date, time, laps, best lap, track and size.\n"
             "\n"
             "Options:\n"
             "  --json            the list as the bridge serves it to the website\n" +
             commonOptions();
    case Subcommand::download:
      return "Usage: kartsync download NAME... [--to DIR]\n"
             "\n"
             "Downloads the named sessions (as `kartsync list` shows them) one after another.\n"
             "A broken transfer is resumed; a file that is saved already is kept, and the new\n"
             "copy gets a numbered name such as a_0012 (2).xrz. Ctrl-C stops the download\n"
             "and saves nothing of the session it was getting.\n"
             "\n"
             "Options:\n"
             "  --to DIR          where the sessions go (default: " +
             folderDefault + ")\n" + commonOptions();
    case Subcommand::saveNew:
      return "Usage: kartsync save-new [--to DIR]\n"
             "\n"
             "Saves every session on the logger that DIR does not have yet (a file of the\n"
             "session's name and listed size), oldest first. A session the logger cannot\n"
             "send is skipped with a line saying so, and the exit status is then 1.\n"
             "\n"
             "Options:\n"
             "  --to DIR          where the sessions go (default: " +
             folderDefault + ")\n" + commonOptions();
    case Subcommand::watch:
      return "Usage: kartsync watch [--to DIR] [--interval SECONDS]\n"
             "\n"
             "Runs until stopped. Each time the logger is found after it was away (the kart\n"
             "is back in the pits, the logger's Wi-Fi is on again) it saves the new sessions,\n"
             "as save-new does, with one line per saved session.\n"
             "\n"
             "Options:\n"
             "  --to DIR          where the sessions go (default: " +
             folderDefault +
             ")\n"
             "  --interval SECONDS  how often to look for the logger (default 3)\n" +
             commonOptions();
  }
  return kartsyncHelp();
}

}  // namespace vellastra
