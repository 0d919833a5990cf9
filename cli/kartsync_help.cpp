/*
 * Builds the help texts as strings and leaves printing to the caller. kartsyncHelp covers the
 * whole tool and subcommandHelp one subcommand; the latter joins a usage text of its own with
 * option lines from the helpers in the unnamed namespace, so options that several subcommands
 * share are worded once. Fixed text goes through tr for translation first, and fillIn then puts
 * values in place of {1}, {2} and so on, so tr gets the same literal whatever the values are.
 */
#include "cli/kartsync_help.h"

#include "core/base/text.h"
#include "core/base/translation.h"
#include "core/link/environment_help.h"
#include "core/link/link_config.h"

namespace vellastra {
namespace {

// MyChron in the XDG download folder, as the main help explains.
std::string folderDefault() { return tr("the session folder"); }

// Ends the option list of each subcommand's help. It brings no heading, so the caller has to put
// "Options:" before it. --version is not in here: kartsyncHelp adds that line itself, right after
// this block.
std::string commonOptions() {
  // The explicit std::string gives + a string on its left, so the second translated piece can be
  // appended to the first.
  return std::string(
             tr("  -q, --quiet       say only what went wrong: no progress, no saved lines\n"
                "  -v, --verbose     the log's lines, with debug lines, on standard error\n"
                "  -h, --help        print this help and exit\n")) +
         tr("  --no-sandbox      run unprotected, for debugging: nothing then limits what\n"
            "                    kartsync may read, write or start\n");
}

// `what` starts at column 20, after the option's name, and must not end with a newline because the
// template adds one. A text of more than one line has to carry its own line break and 20 spaces of
// indent, as the ones for watch and wifi do.
std::string jsonOption(const std::string& what) {
  return fillIn(tr("  --json            {1}\n"), {what});
}

// Worded for a command that runs once, as save-new does: join, save, go back. watch repeats this
// each time a network appears, so it has its own --join text instead of this one.
std::string joinOption() {
  return tr(
      "  --join            join the strongest logger's Wi-Fi first (and wait up to 30 s\n"
      "                    for the logger), go back to the previous network after\n");
}

// Shared by download, save-new and watch. The "-" form is left out because download alone accepts
// it; its help adds a separate line for that.
std::string toOption() {
  return fillIn(tr("  --to DIR          where the sessions go (default: {1})\n"),
                {folderDefault()});
}

}  // namespace

// Joins the pieces in reading order: usage and subcommands, options, logger options, output and
// exit status, then the variables. The pieces carry their own line breaks and blank lines, so one
// that is moved or added must end with a newline or the next runs on in the same line.
std::string kartsyncHelp() {
  // A default-constructed configuration supplies the numbers shown as defaults, so the help
  // follows the link's real factory values. It is not built from the user's variables: with
  // KARTSYNC_ATTEMPTS=2 set, the text still shows the factory number of attempts.
  const LinkConfig defaults;
  // fillIn wraps just the pieces that have placeholders, here the one naming the site and further
  // down the one with attempts and the two time limits, whose values must be listed in the order
  // {1}, {2}, {3}. The paragraph on results goes through tr alone, so the literal braces of its
  // JSON example never reach fillIn.
  return fillIn(tr("Usage: kartsync [-q|-v] [logger options] <subcommand> [options]\n"
                   "\n"
                   "Reads sessions from a MyChron 5 or 5S on this computer's Wi-Fi, from a "
                   "terminal.\n"
                   "It only ever reads from the logger.\n"
                   "\n"
                   "Subcommands:\n"
                   "  serve             run the bridge for {1} in the foreground\n"
                   "  diagnose          check the connection step by step and save a report\n"
                   "  list              list the logger's sessions\n"
                   "  download NAME...  download the named sessions\n"
                   "  save-new          save every session that is not saved yet\n"
                   "  watch             save new sessions each time the logger comes back, until "
                   "stopped\n"
                   "  wifi              list the loggers' Wi-Fi networks in range\n"
                   "  join [SSID]       join a logger's Wi-Fi network through NetworkManager\n"
                   "  leave             go back to the network that was active before the join\n"
                   "\n"),
                {siteHost}) +
         tr("Options:\n") + commonOptions() +
         tr("  --version         print the version and exit\n"
            "Short options may be run together: -qv.\n"
            "\n") +
         tr("Logger options, before or after the subcommand; each wins over its variable:\n") +
         deviceOptionsHelp() +
         fillIn(tr("  --attempts N          attempts per request before giving up (default {1})\n"
                   "  --timeout SECONDS     limit for one message or reply (default {2});\n"
                   "                        also lowers the connect limit ({3})\n"
                   "\n"),
                {std::to_string(defaults.attempts), formatFixed(defaults.frameTimeout, 0),
                 formatFixed(defaults.connectTimeout, 0)}) +
         tr("Results go to standard output; progress, retries, skipped sessions and errors\n"
            "to standard error. With --json, list, download, save-new, watch and diagnose\n"
            "print one JSON document per result (a line per event for watch), failures\n"
            "included, as {\"error\": code, \"message\": ..., \"advice\": ...}; a bad command\n"
            "line too (\"usage\"), and a stop by a signal (\"cancelled\").\n"
            "\n"
            "`kartsync <subcommand> --help` tells more. Sessions are saved into the session\n"
            "folder, MyChron in the download folder (XDG_DOWNLOAD_DIR in\n"
            "~/.config/user-dirs.dirs, else ~/Downloads), unless --to names another folder;\n"
            "a saved file is never overwritten.\n"
            "\n"
            "Exit status: 0 done, 1 failed (the logger, the check, the disk, standard output,\n"
            "the Wi-Fi, or a session skipped), 2 a bad command line, 128 + the signal's number "
            "when\n"
            "stopped during a download (Ctrl-C, SIGTERM, or SIGHUP when the terminal closes).\n"
            "\n") +
         environmentHelp();
}

// The cases follow one pattern: usage line, explanation, "Options:", the subcommand's own option
// lines, then commonOptions. What a case lists should match what the parser accepts for that
// subcommand.
std::string subcommandHelp(Subcommand subcommand) {
  // There is no default label, so a compiler that checks switches over enums can point out a
  // Subcommand added without a help text.
  switch (subcommand) {
    case Subcommand::serve:
      // The port shown comes from defaultBridgePort, the same constant that KartsyncCommand::port
      // starts with, so the help and the behaviour change together. No --json line belongs here,
      // as the parser refuses that option for serve.
      return fillIn(tr("Usage: kartsync serve [--port N] [-v]\n"
                       "\n"
                       "Runs the local bridge that {1}'s page talks to, in the foreground,\n"
                       "with its log on standard error. Ctrl-C ends it.\n"
                       "\n"
                       "Options:\n"
                       "  --port N          the port on 127.0.0.1 (default {2})\n"),
                    {siteHost, std::to_string(defaultBridgePort)}) +
             commonOptions();
    case Subcommand::diagnose:
      // --save has a line of its own because it takes a folder for a report, not for sessions.
      // Unlike download's --to it has no "-" form: the report is printed as it goes anyway, and
      // the parser refuses "--save -".
      return fillIn(tr("Usage: kartsync diagnose [--save DIR] [--json]\n"
                       "\n"
                       "Checks step by step everything that talking to the logger needs, prints "
                       "each\n"
                       "line as it goes and saves the report as a text file to send back.\n"
                       "Exit status 0 when the check passed, 1 when it stopped at a step.\n"
                       "\n"
                       "Options:\n"
                       "  --save DIR        where the report goes (default: {1})\n"),
                    {folderDefault()}) +
             jsonOption(tr("the result, the report's lines and where it went, as JSON")) +
             commonOptions();
    case Subcommand::list:
      // The literal ends with the "Options:" heading, so the --json line has to be the next thing
      // appended.
      return tr("Usage: kartsync list [--json]\n"
                "\n"
                "Lists the logger's sessions: name, date, time, laps, best lap, track and size.\n"
                "\n"
                "Options:\n") +
             jsonOption(tr("the list as the bridge serves it to the website")) + commonOptions();
    case Subcommand::download:
      // The "-" line stands right below the shared --to line because both describe the same
      // option. It says "the one session named" since the parser refuses "-" with two names, and
      // also together with --json, as both would need standard output.
      return tr("Usage: kartsync download NAME... [--to DIR|-] [--json]\n"
                "\n"
                "Downloads the named sessions (as `kartsync list` shows them) one after another.\n"
                "A broken transfer is resumed; a file that is saved already is kept, and the new\n"
                "copy gets a numbered name such as a_0012 (2).xrz. Ctrl-C stops the download\n"
                "and saves nothing of the session it was getting. A name the logger cannot\n"
                "send is skipped with a line saying so, and the exit status is then 1.\n"
                "\n"
                "Options:\n") +
             toOption() +
             tr("  --to -            write the one session named to standard output\n") +
             jsonOption(tr("what was saved and skipped, as one JSON document")) + commonOptions();
    case Subcommand::saveNew:
      // Says that a session counts as saved by name and listed size together, so a file with the
      // right name but another size does not count.
      return tr("Usage: kartsync save-new [--to DIR] [--join] [--json]\n"
                "\n"
                "Saves every session on the logger that DIR does not have yet (a file of the\n"
                "session's name and listed size) in the logger's numbering: by the number in\n"
                "the name (a_0009.xrz before a_0010.xrz), not by the listed date. A session the\n"
                "logger cannot send is skipped with a line saying so, and the exit status is\n"
                "then 1.\n"
                "\n"
                "Options:\n") +
             toOption() + joinOption() +
             jsonOption(tr("what was saved, already there and skipped, as one JSON document")) +
             commonOptions();
    case Subcommand::watch:
      // The 0.5 and the 3 are part of the translated text, not filled in. A change to
      // shortestWatchInterval or defaultWatchInterval therefore has to be made here too, and in
      // the translations of this text.
      return tr("Usage: kartsync watch [--to DIR] [--interval SECONDS] [--join] [--json]\n"
                "\n"
                "Runs until stopped. Each time the logger is found after it was away (the kart\n"
                "is back in the pits, the logger's Wi-Fi is on again) it saves the new "
                "sessions,\n"
                "as save-new does, with one line per saved session on standard output; what\n"
                "it sees of the logger and the progress go to standard error. A folder that\n"
                "takes no files (full, read-only, gone) is tried again after a wait that grows\n"
                "up to 10 minutes, and so is a session that could not be saved.\n"
                "\n"
                "Options:\n") +
             toOption() +
             tr("  --interval SECONDS  seconds between looks for the logger, at least 0.5\n"
                "                    (default 3)\n"
                "  --join            each time a logger's Wi-Fi comes in range: join it, save\n"
                "                    what is new, go back; once each time it appears\n") +
             jsonOption(
                 tr("a JSON line per event: watching, found, away, saved,\n"
                    "                    alreadyThere, passedOver, visited, folderTakesNoFiles,\n"
                    "                    folderTakesFiles, error, stopped")) +
             commonOptions();
    case Subcommand::wifi:
      // The --json text runs over two lines and so brings its own indent, to keep the second line
      // in the column that jsonOption starts.
      return tr("Usage: kartsync wifi [--json]\n"
                "\n"
                "Lists the loggers' Wi-Fi networks that NetworkManager sees (AiM-MYC5- and a\n"
                "serial number on a MyChron 5, MyChron5 ID and a number on a 5S), strongest\n"
                "first, with their signal and whether a profile of kartsync's is saved for "
                "them.\n"
                "\n"
                "Options:\n") +
             jsonOption(tr("an array of objects: ssid (text), signal (percent), profile and\n"
                           "                    secured (true or false)")) +
             commonOptions();
    case Subcommand::join:
      // SSID is one argument. A network name with spaces, such as "MyChron5 ID 12", must be quoted
      // in the shell; otherwise its words arrive as separate arguments and the parser refuses the
      // second as another network.
      return tr("Usage: kartsync join [SSID]\n"
                "\n"
                "Joins the logger's Wi-Fi network SSID, or the strongest in range, through\n"
                "NetworkManager, and waits until the logger answers or 30 s pass (then it goes\n"
                "back and fails). The first time it saves a profile named after the network,\n"
                "which never joins by itself and never takes the default route or DNS; a\n"
                "password is asked for by the desktop, never by kartsync. `kartsync leave` "
                "goes\n"
                "back to the network that was active before.\n"
                "\n"
                "Options:\n") +
             commonOptions();
    case Subcommand::leave:
      // leave takes neither arguments nor options of its own, so the common ones follow the
      // heading directly.
      return tr("Usage: kartsync leave\n"
                "\n"
                "Goes back from the logger's network that kartsync joined to the network that\n"
                "was active before (or disconnects, when there was none); a network picked by\n"
                "hand meanwhile is left as it is.\n"
                "\n"
                "Options:\n") +
             commonOptions();
  }
  // The cases above all return, so this is reached only with a value that names no enumerator. The
  // general help is then the answer, and the function still returns a string on that path.
  return kartsyncHelp();
}

}  // namespace vellastra
