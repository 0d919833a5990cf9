#include "cli/kartsync_command.h"

#include <gtest/gtest.h>

namespace vellastra {
namespace {

using Action = KartsyncCommand::Action;

KartsyncCommand command(std::optional<Subcommand> subcommand, auto change) {
  KartsyncCommand c;
  c.subcommand = subcommand;
  change(c);
  return c;
}

KartsyncCommand command(std::optional<Subcommand> subcommand) {
  return command(subcommand, [](auto&) {});
}

std::string shown(const std::vector<std::string_view>& arguments) {
  std::string text;
  for (auto a : arguments) text += "[" + std::string(a) + "] ";
  return text;
}

TEST(KartsyncCommandTest, ReadsSubcommandsAndTheirOptions) {
  struct Case {
    std::vector<std::string_view> arguments;
    KartsyncCommand expected;
  };
  const std::vector<Case> cases = {
      {{"serve"}, command(Subcommand::serve)},
      {{"serve", "--port", "+8080", "-v"},
       command(Subcommand::serve,
               [](auto& c) {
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
                 c.names = {"a_0001.xrz", "b_0002.xrz", "-c_3.xrz"};
                 c.folder = "out";
               })},
      // The value after --to is taken as it is, even when it looks like an option.
      {{"save-new", "--to", "-v"}, command(Subcommand::saveNew, [](auto& c) { c.folder = "-v"; })},
      {{"save-new", "--to", "a", "--to=b"},
       command(Subcommand::saveNew, [](auto& c) { c.folder = "b"; })},
      {{"watch", "--interval", "0.25", "--to", "~/karting"},
       command(Subcommand::watch,
               [](auto& c) {
                 c.interval = 0.25;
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
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseKartsyncCommand(c.arguments), c.expected) << shown(c.arguments);
  }
}

TEST(KartsyncCommandTest, RefusesWhatItDoesNotOffer) {
  struct Case {
    std::vector<std::string_view> arguments;
    std::string message;
    std::optional<Subcommand> subcommand;
  };
  const std::vector<Case> cases = {
      {{}, "no subcommand given", std::nullopt},
      {{"-v"}, "no subcommand given", std::nullopt},
      {{"frob"}, "unknown subcommand 'frob'", std::nullopt},
      {{"--frob", "list"}, "unknown option --frob", std::nullopt},
      {{"help", "frob"}, "there is no subcommand 'frob'", std::nullopt},
      {{"list", "--frob"}, "no option --frob", Subcommand::list},
      {{"list", "--to", "x"}, "no option --to", Subcommand::list},
      {{"serve", "--json"}, "no option --json", Subcommand::serve},
      {{"list", "--json=yes"}, "--json takes no value", Subcommand::list},
      {{"list", "a_0001.xrz"}, "takes no arguments, but was given 'a_0001.xrz'", Subcommand::list},
      {{"download"}, "needs the name of at least one session", Subcommand::download},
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
       "--interval needs a number of seconds greater than 0, not '0'",
       Subcommand::watch},
      {{"watch", "--interval", "inf"},
       "--interval needs a number of seconds greater than 0, not 'inf'",
       Subcommand::watch},
      {{"watch", "--interval", "2s"},
       "--interval needs a number of seconds greater than 0, not '2s'",
       Subcommand::watch},
  };
  for (const auto& c : cases) {
    try {
      parseKartsyncCommand(c.arguments);
      ADD_FAILURE() << "accepted " << shown(c.arguments);
    } catch (const UsageError& error) {
      EXPECT_EQ(error.what(), c.message) << shown(c.arguments);
      EXPECT_EQ(error.subcommand(), c.subcommand) << shown(c.arguments);
    }
  }
}

}  // namespace
}  // namespace vellastra
