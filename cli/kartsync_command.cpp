#include "cli/kartsync_command.h"

#include <array>
#include <charconv>
#include <cmath>
#include <utility>

#include "core/base/numbers.h"

namespace vellastra {
namespace {

constexpr std::array<std::pair<std::string_view, Subcommand>, 6> subcommands = {{
    {"serve", Subcommand::serve},
    {"diagnose", Subcommand::diagnose},
    {"list", Subcommand::list},
    {"download", Subcommand::download},
    {"save-new", Subcommand::saveNew},
    {"watch", Subcommand::watch},
}};

std::optional<Subcommand> subcommandNamed(std::string_view name) {
  for (const auto& [text, subcommand] : subcommands) {
    if (text == name) return subcommand;
  }
  return std::nullopt;
}

bool isHelp(std::string_view argument) { return argument == "-h" || argument == "--help"; }
bool isVerbose(std::string_view argument) { return argument == "-v" || argument == "--verbose"; }

// Reads one subcommand's options and arguments.
class SubcommandReader {
 public:
  SubcommandReader(Subcommand subcommand, KartsyncCommand& command)
      : subcommand_(subcommand), command_(command) {
    command_.subcommand = subcommand;
  }

  // Reads the arguments from `next` on; false when help or the version was
  // asked for, which ends the reading.
  bool read(const std::vector<std::string_view>& arguments, std::size_t next) {
    bool optionsEnded = false;
    for (std::size_t i = next; i < arguments.size(); ++i) {
      const std::string_view argument = arguments[i];
      if (optionsEnded || argument == "-" || !argument.starts_with("-")) {
        positional(argument);
      } else if (argument == "--") {
        optionsEnded = true;
      } else if (isHelp(argument)) {
        command_.action = KartsyncCommand::Action::help;
        return false;
      } else if (argument == "--version") {
        command_.action = KartsyncCommand::Action::version;
        command_.subcommand.reset();
        return false;
      } else if (isVerbose(argument)) {
        command_.verbose = true;
      } else {
        i = option(arguments, i);
      }
    }
    return true;
  }

  void checkComplete() const {
    if (subcommand_ == Subcommand::download && command_.names.empty()) {
      fail("needs the name of at least one session");
    }
  }

 private:
  [[noreturn]] void fail(const std::string& message) const {
    throw UsageError(message, subcommand_);
  }

  void positional(std::string_view argument) {
    if (subcommand_ != Subcommand::download) {
      fail("takes no arguments, but was given '" + std::string(argument) + "'");
    }
    command_.names.emplace_back(argument);
  }

  bool offers(std::string_view name) const {
    switch (subcommand_) {
      case Subcommand::serve: return name == "--port";
      case Subcommand::diagnose: return name == "--save";
      case Subcommand::list: return name == "--json";
      case Subcommand::download:
      case Subcommand::saveNew: return name == "--to";
      case Subcommand::watch: return name == "--to" || name == "--interval";
    }
    return false;
  }

  // Reads the option at `i` (and its value); returns the index of the last
  // argument it used.
  std::size_t option(const std::vector<std::string_view>& arguments, std::size_t i) {
    std::string_view name = arguments[i];
    std::optional<std::string_view> value;
    if (const auto equals = name.find('='); equals != std::string_view::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    if (!offers(name)) fail("no option " + std::string(name));
    if (name == "--json") {
      if (value) fail("--json takes no value");
      command_.json = true;
      return i;
    }
    if (!value) {
      if (i + 1 >= arguments.size()) fail(std::string(name) + " needs a value");
      value = arguments[++i];
    }
    take(name, *value);
    return i;
  }

  void take(std::string_view name, std::string_view value) {
    if (name == "--port") {
      command_.port = port(value);
    } else if (name == "--interval") {
      command_.interval = seconds(value);
    } else {
      if (value.empty()) fail(std::string(name) + " needs a folder");
      command_.folder = std::string(value);
    }
  }

  std::uint16_t port(std::string_view value) const {
    const auto parsed = parseUInt16(value);
    if (!parsed || *parsed == 0) {
      fail("--port needs a port number from 1 to 65535, not '" + std::string(value) + "'");
    }
    return *parsed;
  }

  double seconds(std::string_view value) const {
    double parsed = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
    if (value.empty() || error != std::errc() || end != value.data() + value.size() ||
        !std::isfinite(parsed) || parsed <= 0) {
      fail("--interval needs a number of seconds greater than 0, not '" + std::string(value) + "'");
    }
    return parsed;
  }

  Subcommand subcommand_;
  KartsyncCommand& command_;
};

}  // namespace

std::string_view subcommandName(Subcommand subcommand) {
  for (const auto& [text, each] : subcommands) {
    if (each == subcommand) return text;
  }
  return "?";
}

KartsyncCommand parseKartsyncCommand(const std::vector<std::string_view>& arguments) {
  KartsyncCommand command;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (isHelp(argument)) {
      command.action = KartsyncCommand::Action::help;
      return command;
    }
    if (argument == "--version") {
      command.action = KartsyncCommand::Action::version;
      return command;
    }
    if (isVerbose(argument)) {
      command.verbose = true;
      continue;
    }
    if (argument == "help") {
      // "kartsync help [subcommand]"
      command.action = KartsyncCommand::Action::help;
      if (i + 1 < arguments.size()) {
        command.subcommand = subcommandNamed(arguments[i + 1]);
        if (!command.subcommand) {
          throw UsageError("there is no subcommand '" + std::string(arguments[i + 1]) + "'",
                           std::nullopt);
        }
      }
      return command;
    }
    if (argument.starts_with("-")) {
      throw UsageError("unknown option " + std::string(argument), std::nullopt);
    }
    const auto subcommand = subcommandNamed(argument);
    if (!subcommand)
      throw UsageError("unknown subcommand '" + std::string(argument) + "'", std::nullopt);
    SubcommandReader reader(*subcommand, command);
    if (reader.read(arguments, i + 1)) reader.checkComplete();
    return command;
  }
  throw UsageError("no subcommand given", std::nullopt);
}

}  // namespace vellastra
