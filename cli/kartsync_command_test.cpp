/*
 * Runs argument lists through parseKartsyncCommand, and options with a map of variables through
 * linkConfigFor, and compares the results with Google Test. The two parser tests are tables: one
 * pairs a list with the whole KartsyncCommand it must give, the other pairs a refused list with
 * the UsageError's message and subcommand. Expected commands start from the struct's own defaults,
 * so a default changed in the header moves both sides of the comparison. The last test passes an
 * environment written in the test itself and collects the sentences about unusable variables in
 * one list shared by its calls.
 */
#include "cli/kartsync_command.h"

#include <gtest/gtest.h>

namespace vellastra {
namespace {

using Action = KartsyncCommand::Action;

// Starts from a default KartsyncCommand and lets `change` edit it in place. The struct's defaulted
// == compares all its fields, so whatever a row's lambda leaves alone is expected to keep its
// default, and an option that sets a field too many fails the row.
KartsyncCommand command(std::optional<Subcommand> subcommand, auto change) {
  KartsyncCommand c;
  c.subcommand = subcommand;
  change(c);
  return c;
}

// For rows that set nothing but the subcommand: the empty lambda leaves the other fields at their
// defaults.
KartsyncCommand command(std::optional<Subcommand> subcommand) {
  return command(subcommand, [](auto&) {});
}

// Brackets keep the argument borders visible in a failure message, even around spaces or an empty
// argument: {"join", "--", "MyChron5 ID 12"} becomes "[join] [--] [MyChron5 ID 12] ".
std::string shown(const std::vector<std::string_view>& arguments) {
  std::string text;
  for (auto a : arguments) text += "[" + std::string(a) + "] ";
  return text;
}

// The rows compare the complete command, not just the field an option is named for. A new option
// needs a row here for what it sets and, if it takes a value, rows in the refusal test for values
// out of its range.
TEST(KartsyncCommandTest, ReadsSubcommandsAndTheirOptions) {
  struct Case {
    // Views of string literals, which live as long as the program, so a row stays valid after the
    // initializer list is gone. A view of a temporary std::string would dangle by the time the
    // loop runs.
    std::vector<std::string_view> arguments;
    KartsyncCommand expected;
  };
  const std::vector<Case> cases = {
      {{"serve"}, command(Subcommand::serve)},
      {{"serve", "--port", "+8080", "-v"},
       command(Subcommand::serve,
               [](auto& c) {
                 // A leading plus sign is part of the accepted number syntax: "+8080" reads as
                 // 8080.
                 c.port = 8080;
                 c.verbose = true;
               })},
      {{"-v", "serve", "--port=9000"},
       command(Subcommand::serve,
               [](auto& c) {
                 c.port = 9000;
                 c.verbose = true;
               })},
      {{"diagnose", "--save", "reports"},
       command(Subcommand::diagnose, [](auto& c) { c.folder = "reports"; })},
      {{"list", "--json"}, command(Subcommand::list, [](auto& c) { c.json = true; })},
      // Names and options in any order; after "--" a name may begin with "-".
      {{"download", "a_0001.xrz", "--to", "out", "b_0002.xrz", "--", "-c_3.xrz"},
       command(Subcommand::download,
               [](auto& c) {
                 // Names keep the order they were typed in. "out" is not among them because --to
                 // consumed it, and "--" itself is dropped while "-c_3.xrz" after it counts as a
                 // name.
                 c.names = {"a_0001.xrz", "b_0002.xrz", "-c_3.xrz"};
                 c.folder = "out";
               })},
      // The value after --to is taken as it is, even when it looks like an option.
      {{"save-new", "--to", "-v"}, command(Subcommand::saveNew, [](auto& c) { c.folder = "-v"; })},
      {{"save-new", "--to", "a", "--to=b"},
       command(Subcommand::saveNew, [](auto& c) { c.folder = "b"; })},
      {{"watch", "--interval", "0.5", "--to", "~/karting"},
       command(Subcommand::watch,
               [](auto& c) {
                 // Exactly shortestWatchInterval, so the lower limit is inclusive; the refusal
                 // test has 0.49 for the other side. 0.5 has an exact binary form, which lets the
                 // row compare doubles with plain ==.
                 c.interval = 0.5;
                 // The tilde stays as typed: the parser stores the text and expands nothing.
                 c.folder = "~/karting";
               })},
      // Help and the version end the reading, wherever they stand.
      {{"--help", "frob"}, command(std::nullopt, [](auto& c) { c.action = Action::help; })},
      {{"-h"}, command(std::nullopt, [](auto& c) { c.action = Action::help; })},
      {{"help"}, command(std::nullopt, [](auto& c) { c.action = Action::help; })},
      {{"help", "save-new"},
       command(Subcommand::saveNew, [](auto& c) { c.action = Action::help; })},
      {{"download", "--help", "--frob"},
       command(Subcommand::download, [](auto& c) { c.action = Action::help; })},
      {{"list", "-h"}, command(Subcommand::list, [](auto& c) { c.action = Action::help; })},
      {{"--version", "frob"}, command(std::nullopt, [](auto& c) { c.action = Action::version; })},
      {{"watch", "--version"}, command(std::nullopt, [](auto& c) { c.action = Action::version; })},
      // The logger's options and -q before or after the subcommand, in both forms.
      {{"-q", "--device", "10.0.0.5:2001", "--attempts=3", "list"},
       command(Subcommand::list,
               [](auto& c) {
                 c.quiet = true;
                 // The address and port stay together as one string here; linkConfigFor is what
                 // splits them into host and port.
                 c.device = "10.0.0.5:2001";
                 c.attempts = 3;
               })},
      {{"list", "--keepalive-port", "+36010", "--timeout=2.5", "--quiet", "--device=localhost"},
       command(Subcommand::list,
               [](auto& c) {
                 c.quiet = true;
                 c.keepalivePort = 36010;
                 c.timeout = 2.5;
                 c.device = "localhost";
               })},
      // Short flags run together, before or after the subcommand.
      {{"-qv", "list"},
       command(Subcommand::list,
               [](auto& c) {
                 // The two flags are independent: -q does not clear -v or the other way round, in
                 // whichever order the letters stand.
                 c.quiet = true;
                 c.verbose = true;
               })},
      {{"watch", "-vq"},
       command(Subcommand::watch,
               [](auto& c) {
                 c.quiet = true;
                 c.verbose = true;
               })},
      {{"-qh", "frob"},
       command(std::nullopt,
               [](auto& c) {
                 // The q ahead of the h still counts, then the h ends the reading, so the unknown
                 // "frob" behind it raises no error.
                 c.quiet = true;
                 c.action = Action::help;
               })},
      {{"save-new", "-vh"},
       command(Subcommand::saveNew,
               [](auto& c) {
                 c.verbose = true;
                 c.action = Action::help;
               })},
      {{"save-new", "--json"}, command(Subcommand::saveNew, [](auto& c) { c.json = true; })},
      {{"diagnose", "--json"}, command(Subcommand::diagnose, [](auto& c) { c.json = true; })},
      {{"watch", "--json"}, command(Subcommand::watch, [](auto& c) { c.json = true; })},
      {{"save-new", "--join"}, command(Subcommand::saveNew, [](auto& c) { c.join = true; })},
      {{"watch", "--join", "--json"},
       command(Subcommand::watch,
               [](auto& c) {
                 c.join = true;
                 c.json = true;
               })},
      {{"wifi", "--json"}, command(Subcommand::wifi, [](auto& c) { c.json = true; })},
      {{"join"}, command(Subcommand::join)},
      {{"join", "--", "MyChron5 ID 12"},
       command(Subcommand::join, [](auto& c) { c.network = "MyChron5 ID 12"; })},
      {{"leave"}, command(Subcommand::leave)},
      // "-" is standard output; a later --to DIR takes it back.
      {{"download", "a_0001.xrz", "--to", "-"},
       command(Subcommand::download,
               [](auto& c) {
                 c.names = {"a_0001.xrz"};
                 // "-" sets this flag and leaves `folder` absent, so code that uses the command
                 // has to look at the flag before it falls back to a default folder.
                 c.toStandardOutput = true;
               })},
      {{"download", "a_0001.xrz", "--to=-", "--to", "out"},
       command(Subcommand::download,
               [](auto& c) {
                 c.names = {"a_0001.xrz"};
                 // toStandardOutput is not set here, so the row expects it to be false again: the
                 // later "--to out" must undo what "--to=-" did, not just add a folder.
                 c.folder = "out";
               })},
  };
  for (const auto& c : cases) {
    // A mismatch is reported and the loop goes on to the next row. A UsageError thrown by an
    // accepted row would instead leave the loop and fail the test there.
    EXPECT_EQ(parseKartsyncCommand(c.arguments), c.expected) << shown(c.arguments);
  }
}

// Checks the exact wording and the subcommand that goes with it. The subcommand is absent while
// none has been read: "--attempts 0 list" fails before "list" is reached and carries none, whereas
// "list --attempts 2.5" carries Subcommand::list. The wording follows the same line, "unknown
// option" before a subcommand and "no option" after one, since the main program prints the message
// behind the subcommand's name.
TEST(KartsyncCommandTest, RefusesWhatItDoesNotOffer) {
  struct Case {
    std::vector<std::string_view> arguments;
    std::string message;
    std::optional<Subcommand> subcommand;
  };
  // Number rows sit at the edges of the ranges: 0 and 65536 just outside the ports, 0.49 just
  // below the shortest interval. "inf" and "nan" are there because a floating-point parser may
  // well read them as numbers, yet neither is a usable time. Misspellings come with and without a
  // suggestion: "lsit" is near enough to list, "frob" is near nothing.
  const std::vector<Case> cases = {
      {{}, "no subcommand given", std::nullopt},
      {{"-v"}, "no subcommand given", std::nullopt},
      {{"frob"}, "unknown subcommand 'frob'", std::nullopt},
      {{"lsit"}, "unknown subcommand 'lsit' (did you mean list?)", std::nullopt},
      {{"-v", "savenew"}, "unknown subcommand 'savenew' (did you mean save-new?)", std::nullopt},
      {{"--frob", "list"}, "unknown option --frob", std::nullopt},
      {{"--verbos", "list"}, "unknown option --verbos (did you mean --verbose?)", std::nullopt},
      {{"-qx", "list"}, "unknown option -qx", std::nullopt},
      {{"help", "frob"}, "there is no subcommand 'frob'", std::nullopt},
      {{"help", "wacth"}, "there is no subcommand 'wacth' (did you mean watch?)", std::nullopt},
      {{"list", "--frob"}, "no option --frob", Subcommand::list},
      {{"list", "--jsn"}, "no option --jsn (did you mean --json?)", Subcommand::list},
      {{"watch", "--intervall=2"},
       "no option --intervall (did you mean --interval?)",
       Subcommand::watch},
      {{"list", "--atempts", "2"},
       "no option --atempts (did you mean --attempts?)",
       Subcommand::list},
      {{"list", "-qx"}, "no option -qx", Subcommand::list},
      {{"list", "--to", "x"}, "no option --to", Subcommand::list},
      {{"list", "--json=yes"}, "--json takes no value", Subcommand::list},
      {{"list", "a_0001.xrz"}, "takes no arguments, but was given 'a_0001.xrz'", Subcommand::list},
      {{"download"}, "needs the name of at least one session", Subcommand::download},
      {{"join", "AiM-MYC5-1", "AiM-MYC5-2"},
       "joins one network, but was given a second",
       Subcommand::join},
      {{"leave", "AiM-MYC5-1"},
       "takes no arguments, but was given 'AiM-MYC5-1'",
       Subcommand::leave},
      {{"list", "--join"}, "no option --join", Subcommand::list},
      {{"save-new", "--join=yes"}, "--join takes no value", Subcommand::saveNew},
      {{"download", "--to", "x"}, "needs the name of at least one session", Subcommand::download},
      {{"download", "a_0001.xrz", "--to"}, "--to needs a value", Subcommand::download},
      {{"save-new", "--to="}, "--to needs a folder", Subcommand::saveNew},
      {{"serve", "--port", "0"},
       "--port needs a port number from 1 to 65535, not '0'",
       Subcommand::serve},
      {{"serve", "--port", "65536"},
       "--port needs a port number from 1 to 65535, not '65536'",
       Subcommand::serve},
      {{"serve", "--port", "http"},
       "--port needs a port number from 1 to 65535, not 'http'",
       Subcommand::serve},
      {{"watch", "--interval", "0"},
       "--interval needs a number of seconds of at least 0.5, not '0'",
       Subcommand::watch},
      {{"watch", "--interval", "-3"},
       "--interval needs a number of seconds of at least 0.5, not '-3'",
       Subcommand::watch},
      {{"watch", "--interval", "0.49"},
       "--interval needs a number of seconds of at least 0.5, not '0.49'",
       Subcommand::watch},
      {{"watch", "--interval", "inf"},
       "--interval needs a number of seconds of at least 0.5, not 'inf'",
       Subcommand::watch},
      {{"watch", "--interval", "2s"},
       "--interval needs a number of seconds of at least 0.5, not '2s'",
       Subcommand::watch},
      {{"--device", "mychron.local", "list"},
       "--device needs an IPv4 address, with a port if wanted (10.0.0.1 or 10.0.0.1:2000), not "
       "'mychron.local'",
       std::nullopt},
      {{"list", "--device=10.0.0.1:0"},
       "--device needs an IPv4 address, with a port if wanted (10.0.0.1 or 10.0.0.1:2000), not "
       "'10.0.0.1:0'",
       Subcommand::list},
      {{"list", "--device"}, "--device needs a value", Subcommand::list},
      {{"--keepalive-port", "70000", "list"},
       "--keepalive-port needs a port number from 1 to 65535, not '70000'",
       std::nullopt},
      {{"--attempts", "0", "list"},
       "--attempts needs a whole number greater than 0, not '0'",
       std::nullopt},
      {{"list", "--attempts", "2.5"},
       "--attempts needs a whole number greater than 0, not '2.5'",
       Subcommand::list},
      {{"list", "--timeout", "-1"},
       "--timeout needs a number of seconds greater than 0, not '-1'",
       Subcommand::list},
      {{"list", "--timeout", "nan"},
       "--timeout needs a number of seconds greater than 0, not 'nan'",
       Subcommand::list},
      {{"download", "a_0001.xrz", "a_0002.xrz", "--to", "-"},
       "--to - writes one session to standard output, but 2 were named",
       Subcommand::download},
      {{"save-new", "--to", "-"},
       "--to - writes one session to standard output; save-new needs a folder",
       Subcommand::saveNew},
      {{"watch", "--to=-"},
       "--to - writes one session to standard output; watch needs a folder",
       Subcommand::watch},
      {{"download", "a_0001.xrz", "--to", "-", "--json"},
       "--json and --to - cannot both have standard output",
       Subcommand::download},
      {{"diagnose", "--save", "-"},
       "--save needs a folder; the report is printed as it goes",
       Subcommand::diagnose},
      {{"serve", "--json"}, "no option --json", Subcommand::serve},
  };
  for (const auto& c : cases) {
    try {
      // The returned command is dropped on purpose, as these rows are about the exception.
      parseKartsyncCommand(c.arguments);
      // Reached when nothing was thrown. It records a failure without ending the test, so the
      // remaining rows are still tried.
      ADD_FAILURE() << "accepted " << shown(c.arguments);
    } catch (const UsageError& error) {
      // what() is a C string, but `message` is a std::string, so this compares the characters and
      // not two pointers.
      EXPECT_EQ(error.what(), c.message) << shown(c.arguments);
      EXPECT_EQ(error.subcommand(), c.subcommand) << shown(c.arguments);
    }
  }
}

// The options win over the variables, and --timeout lowers the connect limit
// as KARTSYNC_TIMEOUT_MS does, from its factory value; a variable that an
// option stands in for is not read, so a bad one says nothing.
TEST(KartsyncCommandTest, LoggerOptionsOverrideTheEnvironment) {
  // linkConfigFor takes its map by value, so this one can be const and serve two calls without the
  // first changing what the second sees.
  const std::map<std::string, std::string> environment = {
      {"KARTSYNC_DEVICE", "10.9.9.9:4000"},
      {"KARTSYNC_KEEPALIVE_PORT", "4001"},
      {"KARTSYNC_TIMEOUT_MS", "1000"},
      {"KARTSYNC_ATTEMPTS", "2"},
  };
  // Handed to all four linkConfigFor calls below. It must still be empty after the third, and the
  // fourth is expected to leave one sentence in it.
  std::vector<std::string> ignored;
  // With no options given, the result must equal what the variables alone produce, which shows
  // that the option handling adds nothing of its own.
  EXPECT_EQ(linkConfigFor(KartsyncCommand{}, environment, ignored),
            LinkConfig::fromEnvironment(environment));

  KartsyncCommand options;
  options.device = "localhost:5000";
  options.keepalivePort = 5001;
  // In seconds, whereas the variable it replaces counts milliseconds: 30 here stands against the
  // 1000, one second, in the map.
  options.timeout = 30;
  options.attempts = 4;
  const LinkConfig config = linkConfigFor(options, environment, ignored);
  EXPECT_EQ(config.deviceHost, "127.0.0.1");
  EXPECT_EQ(config.tcpPort, 5000);
  EXPECT_EQ(config.keepalivePort, 5001);
  EXPECT_EQ(config.frameTimeout, 30.0);
  // 30 s is not below the factory connect limit, so that limit stays. Had the variable's 1000 ms
  // been applied first, the connect limit would already be down to 1 s and this check would fail.
  EXPECT_EQ(config.connectTimeout, LinkConfig().connectTimeout);
  EXPECT_EQ(config.attempts, 4);
  EXPECT_TRUE(config.overridden);

  // The factory address with a keepalive port of its own is still an override.
  KartsyncCommand factory;
  factory.device = "10.0.0.1:2000";
  factory.keepalivePort = 36002;
  // This time the value is below the factory connect limit, so both limits come down: 2 s is
  // expected for connecting as well.
  factory.timeout = 2;
  // The map is empty, so `overridden` can come from the options alone.
  const LinkConfig plain = linkConfigFor(factory, {}, ignored);
  EXPECT_TRUE(plain.overridden);
  EXPECT_EQ(plain.connectTimeout, 2.0);
  EXPECT_EQ(ignored, std::vector<std::string>{});

  // Five unusable values. `options` has a counterpart for the first four, so they are never read;
  // no option stands in for the retry delay, so that one is read and reported.
  const std::map<std::string, std::string> bad = {{"KARTSYNC_DEVICE", "bogus"},
                                                  {"KARTSYNC_KEEPALIVE_PORT", "x"},
                                                  {"KARTSYNC_TIMEOUT_MS", "soon"},
                                                  {"KARTSYNC_ATTEMPTS", "many"},
                                                  {"KARTSYNC_RETRY_DELAY_MS", "1s"}};
  // Called for its effect on `ignored`; the configuration it returns is not looked at.
  linkConfigFor(options, bad, ignored);
  // Comparing the whole list also proves that the four replaced variables left no sentence.
  EXPECT_EQ(ignored, std::vector<std::string>{
                         "ignoring KARTSYNC_RETRY_DELAY_MS=1s (not a number of milliseconds); "
                         "using 1000."});
}

}  // namespace
}  // namespace vellastra
