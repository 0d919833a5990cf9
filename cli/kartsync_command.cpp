/*
 * Turns kartsync's arguments into a KartsyncCommand, or throws a UsageError, with a suggestion
 * where a known word comes close. parseKartsyncCommand reads the flags and link options that stand
 * before the subcommand, then hands the same cursor to a SubcommandReader, which reads on and
 * writes into the same command. What depends on several arguments together is checked after the
 * last one, in checkComplete, so their order does not matter there. Help and version end the
 * reading at once and skip that check. linkConfigFor lays the link options over the environment.
 */
#include "cli/kartsync_command.h"

#include <algorithm>
#include <array>
#include <span>
#include <utility>

#include "core/base/closest_word.h"
#include "core/base/numbers.h"
#include "core/base/option_cursor.h"
#include "core/base/translation.h"

namespace vellastra {
namespace {

// The one list of names, read both ways: by subcommandNamed for the parser and by subcommandName
// for messages. A new Subcommand needs a row here and the size raised, or it cannot be typed and
// is shown as "?".
constexpr std::array<std::pair<std::string_view, Subcommand>, 9> subcommands = {{
    {"serve", Subcommand::serve},
    {"diagnose", Subcommand::diagnose},
    {"list", Subcommand::list},
    {"download", Subcommand::download},
    {"save-new", Subcommand::saveNew},
    {"watch", Subcommand::watch},
    {"wifi", Subcommand::wifi},
    {"join", Subcommand::join},
    {"leave", Subcommand::leave},
}};

std::optional<Subcommand> subcommandNamed(std::string_view name) {
  for (const auto& [text, subcommand] : subcommands) {
    if (text == name) return subcommand;
  }
  return std::nullopt;
}

// The options that every subcommand takes, and those of the logger link.
constexpr std::array<std::string_view, 8> commonOptions = {
    "--quiet",  "--verbose",        "--help",     "--version",
    "--device", "--keepalive-port", "--attempts", "--timeout",
};

// The flags of `argument`, each as its short letter: -h, -q and -v, their
// long forms, or short ones run together ("-qv"); empty for anything else.
std::string_view flagLetters(std::string_view argument) {
  if (argument == "--help") return "h";
  if (argument == "--quiet") return "q";
  if (argument == "--verbose") return "v";
  // One other letter spoils the whole bundle: "-qv" gives "qv", but "-qx" gives nothing and ends
  // up as an unknown option. A lone "-" and "--" are no bundles either.
  const bool bundle = argument.size() >= 2 && argument[0] == '-' && argument[1] != '-' &&
                      argument.find_first_not_of("hqv", 1) == std::string_view::npos;
  return bundle ? argument.substr(1) : std::string_view();
}

// Takes the flags; true when one of them asks for help, which ends the reading.
bool takeFlags(std::string_view letters, KartsyncCommand& command) {
  // Letters before an h still take effect, those after it do not: "-qhv" sets quiet and help but
  // not verbose.
  for (const char letter : letters) {
    if (letter == 'h') {
      command.action = KartsyncCommand::Action::help;
      return true;
    }
    (letter == 'q' ? command.quiet : command.verbose) = true;
  }
  return false;
}

// " (did you mean list?)" when `typed` looks like a misspelt one of `words`.
std::string didYouMean(std::string_view typed, std::span<const std::string_view> words) {
  const auto closest = closestWord(typed, words);
  return closest ? " " + fillIn(tr("(did you mean {1}?)"), {*closest}) : std::string();
}

// As didYouMean, for an option: the dashes and any "=value" set aside.
std::string didYouMeanOption(std::string_view typed, std::span<const std::string_view> options) {
  const auto closest = closestOption(typed, options);
  return closest ? " " + fillIn(tr("(did you mean {1}?)"), {*closest}) : std::string();
}

std::string didYouMeanSubcommand(std::string_view typed) {
  std::vector<std::string_view> names;
  for (const auto& [name, subcommand] : subcommands) names.push_back(name);
  return didYouMean(typed, names);
}

// "host" or "host:port", where host is an IPv4 address or "localhost".
bool isDeviceAddress(std::string_view value) {
  // A readable host with a port that was refused does not count as an address.
  const auto address = readDeviceAddress(value);
  return address && !address->portRefused;
}

bool isLinkOption(std::string_view name) {
  return name == "--device" || name == "--keepalive-port" || name == "--attempts" ||
         name == "--timeout";
}

// Reads the option of the logger link at `at` (and its value), which may
// stand before or after the subcommand. `subcommand` is named in the message
// of a refused value.
void readLinkOption(OptionCursor& at, KartsyncCommand& command,
                    std::optional<Subcommand> subcommand) {
  const std::string_view name = at.name();
  const auto value = at.takeValue();
  if (!value) throw UsageError(fillIn(tr("{1} needs a value"), {name}), subcommand);
  const std::string shown = "'" + std::string(*value) + "'";
  // Each branch either stores the value or words a refusal, which is thrown once at the end with
  // the subcommand, if one is known yet. A repeated option replaces the earlier value.
  std::optional<std::string> refusal;
  if (name == "--device") {
    if (isDeviceAddress(*value)) {
      command.device = std::string(*value);
    } else {
      const std::string host(factoryDeviceHost);
      refusal = fillIn(tr("--device needs an IPv4 address, with a port if wanted ({1} or {1}:{2}), "
                          "not {3}"),
                       {host, std::to_string(factoryTcpPort), shown});
    }
  } else if (name == "--keepalive-port") {
    if (const auto port = parsePort(*value)) {
      command.keepalivePort = *port;
    } else {
      refusal =
          fillIn(tr("--keepalive-port needs a port number from 1 to 65535, not {1}"), {shown});
    }
  } else if (name == "--attempts") {
    if (const auto attempts = parseInt64(*value); attempts && *attempts > 0) {
      command.attempts = *attempts;
    } else {
      refusal = fillIn(tr("--attempts needs a whole number greater than 0, not {1}"), {shown});
    }
  } else if (const auto seconds = parseDouble(*value); seconds && *seconds > 0) {
    command.timeout = *seconds;
  } else {
    refusal = fillIn(tr("--timeout needs a number of seconds greater than 0, not {1}"), {shown});
  }
  if (refusal) throw UsageError(*refusal, subcommand);
}

// Reads one subcommand's options and arguments.
class SubcommandReader {
 public:
  SubcommandReader(Subcommand subcommand, KartsyncCommand& command)
      : subcommand_(subcommand), command_(command) {
    // Set at once, so that help asked for later on the line is help on this subcommand.
    command_.subcommand = subcommand;
  }

  // Reads the arguments from `at` on; false when help or the version was
  // asked for, which ends the reading.
  bool read(OptionCursor& at) {
    bool optionsEnded = false;
    for (; !at.atEnd(); at.next()) {
      const std::string_view argument = at.argument();
      // After "--" a word is an argument even with a dash in front, as in "join -- -net". A lone
      // "-" that is not an option's value is an argument too.
      if (optionsEnded || argument == "-" || !argument.starts_with("-")) {
        positional(argument);
      } else if (argument == "--") {
        optionsEnded = true;
      } else if (const auto letters = flagLetters(argument); !letters.empty()) {
        if (takeFlags(letters, command_)) return false;
      } else if (argument == "--version") {
        command_.action = KartsyncCommand::Action::version;
        // The version belongs to no subcommand; help, in the branch above, keeps the one it was
        // asked with.
        command_.subcommand.reset();
        return false;
      } else if (argument == "--no-sandbox") {
        command_.noSandbox = true;
      } else if (isLinkOption(at.name())) {
        readLinkOption(at, command_, subcommand_);
      } else {
        option(at);
      }
    }
    return true;
  }

  // Runs after the last argument, so "--to - a" and "a --to -" are judged alike. A join without a
  // network passes, with command_.network unset.
  void checkComplete() const {
    if (subcommand_ == Subcommand::download && command_.names.empty()) {
      fail(tr("needs the name of at least one session"));
    }
    if (command_.toStandardOutput) {
      // save-new and watch take --to as well, so their "--to -" gets through the reading and is
      // refused here.
      if (subcommand_ != Subcommand::download) {
        fail(fillIn(tr("--to - writes one session to standard output; {1} needs a folder"),
                    {subcommandName(subcommand_)}));
      }
      if (command_.names.size() > 1) {
        fail(fillIn(tr("--to - writes one session to standard output, but {1} were named"),
                    {std::to_string(command_.names.size())}));
      }
      if (command_.json) fail(tr("--json and --to - cannot both have standard output"));
    }
  }

 private:
  [[noreturn]] void fail(const std::string& message) const {
    throw UsageError(message, subcommand_);
  }

  void positional(std::string_view argument) {
    if (subcommand_ == Subcommand::join && !command_.network) {
      command_.network = std::string(argument);
      return;
    }
    if (subcommand_ == Subcommand::join) fail(tr("joins one network, but was given a second"));
    if (subcommand_ != Subcommand::download) {
      fail(fillIn(tr("takes no arguments, but was given '{1}'"), {argument}));
    }
    command_.names.emplace_back(argument);
  }

  // The options of this subcommand of its own.
  std::vector<std::string_view> ownOptions() const {
    // Without a default, a compiler that checks switches over enumerations can report a Subcommand
    // that has no case. The return below gives a value outside the enumeration no options.
    switch (subcommand_) {
      case Subcommand::serve: return {"--port"};
      case Subcommand::diagnose: return {"--save", "--json"};
      case Subcommand::list: return {"--json"};
      case Subcommand::download:
      case Subcommand::saveNew: return {"--to", "--json", "--join"};
      case Subcommand::watch: return {"--to", "--interval", "--json", "--join"};
      case Subcommand::wifi: return {"--json"};
      case Subcommand::join:
      case Subcommand::leave: return {};
    }
    return {};
  }

  // Suggests from the common options as well as the subcommand's own, since both kinds may stand
  // at this place.
  [[noreturn]] void noOption(std::string_view name) const {
    std::vector<std::string_view> options = ownOptions();
    options.insert(options.end(), commonOptions.begin(), commonOptions.end());
    fail(fillIn(tr("no option {1}"), {name}) + didYouMeanOption(name, options));
  }

  // Reads the option at `at` (and its value).
  void option(OptionCursor& at) {
    const std::string_view name = at.name();
    const std::vector<std::string_view> own = ownOptions();
    // Looked up before a value is taken, so "list --to" is told that list has no such option, not
    // that a value is needed.
    if (std::find(own.begin(), own.end(), name) == own.end()) noOption(name);
    if (name == "--json" || name == "--join") {
      // "--json=yes" is refused here. In "--json yes" the second word is left for positional:
      // download takes it as a session name, list refuses it.
      if (at.attachedValue()) fail(fillIn(tr("{1} takes no value"), {name}));
      (name == "--json" ? command_.json : command_.join) = true;
      return;
    }
    const auto value = at.takeValue();
    if (!value) fail(fillIn(tr("{1} needs a value"), {name}));
    take(name, *value);
  }

  void take(std::string_view name, std::string_view value) {
    if (name == "--port") {
      command_.port = port(value);
    } else if (name == "--interval") {
      command_.interval = seconds(value);
    } else {
      // --to and --save are what is left by now. A new option that takes a value needs a branch of
      // its own above, or its value would be taken for a folder.
      if (value.empty()) fail(fillIn(tr("{1} needs a folder"), {name}));
      // "-" is standard output, for --to; diagnose prints its report already.
      if (value == "-" && name == "--to") {
        // Each form of --to undoes the other, so the last one counts: "--to - --to /x" ends with
        // the folder /x.
        command_.toStandardOutput = true;
        command_.folder.reset();
        return;
      }
      if (value == "-") fail(tr("--save needs a folder; the report is printed as it goes"));
      command_.folder = std::string(value);
      command_.toStandardOutput = false;
    }
  }

  std::uint16_t port(std::string_view value) const {
    const auto parsed = parsePort(value);
    if (!parsed) {
      fail(fillIn(tr("--port needs a port number from 1 to 65535, not '{1}'"), {value}));
    }
    return *parsed;
  }

  double seconds(std::string_view value) const {
    const auto parsed = parseDouble(value);
    // The negated comparison also refuses NaN, for which >= is false. The message spells out 0.5,
    // so it has to change together with shortestWatchInterval.
    if (!parsed || !(*parsed >= shortestWatchInterval)) {
      fail(fillIn(tr("--interval needs a number of seconds of at least 0.5, not '{1}'"), {value}));
    }
    return *parsed;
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
  for (OptionCursor at(arguments); !at.atEnd(); at.next()) {
    const std::string_view argument = at.argument();
    if (const auto letters = flagLetters(argument); !letters.empty()) {
      if (takeFlags(letters, command)) return command;
      continue;
    }
    if (argument == "--version") {
      command.action = KartsyncCommand::Action::version;
      return command;
    }
    if (argument == "--no-sandbox") {
      command.noSandbox = true;
      continue;
    }
    if (isLinkOption(at.name())) {
      readLinkOption(at, command, std::nullopt);
      continue;
    }
    // "help" has no row in subcommands, so it must be caught before the lookup below. A misspelt
    // name after it is an error and does not fall back to general help.
    if (argument == "help") {
      // "kartsync help [subcommand]"
      command.action = KartsyncCommand::Action::help;
      if (const auto named = at.takeValue()) {
        command.subcommand = subcommandNamed(*named);
        if (!command.subcommand) {
          throw UsageError(
              fillIn(tr("there is no subcommand '{1}'"), {*named}) + didYouMeanSubcommand(*named),
              std::nullopt);
        }
      }
      return command;
    }
    if (argument.starts_with("-")) {
      // The options of a single subcommand are unknown until it has been named: "--to /x download"
      // is refused, "download --to /x" is not.
      throw UsageError(
          fillIn(tr("unknown option {1}"), {argument}) + didYouMeanOption(argument, commonOptions),
          std::nullopt);
    }
    const auto subcommand = subcommandNamed(argument);
    if (!subcommand) {
      throw UsageError(
          fillIn(tr("unknown subcommand '{1}'"), {argument}) + didYouMeanSubcommand(argument),
          std::nullopt);
    }
    SubcommandReader reader(*subcommand, command);
    // Steps past the subcommand's own word, which read would otherwise take for its first
    // argument.
    at.next();
    if (reader.read(at)) reader.checkComplete();
    return command;
  }
  // Reached with no arguments, and also with options alone, as in "kartsync -q".
  throw UsageError(tr("no subcommand given"), std::nullopt);
}

// Looks at the raw words, so it can answer even when parseKartsyncCommand has thrown, and it does
// not ask whether the subcommand takes --json. What follows "--" is not counted: in "download --
// --json" the word is a session name.
bool asksForJson(const std::vector<std::string_view>& arguments) {
  const auto end = std::find(arguments.begin(), arguments.end(), "--");
  return std::find(arguments.begin(), end, "--json") != end;
}

// An option wins over its variable. `environment` is a copy, so the erasing does not reach the
// caller's map, and a variable that an option replaces cannot be reported in `ignored`.
LinkConfig linkConfigFor(const KartsyncCommand& command,
                         std::map<std::string, std::string> environment,
                         std::vector<std::string>& ignored) {
  // A variable that an option stands in for is not read at all.
  if (command.device) environment.erase("KARTSYNC_DEVICE");
  if (command.keepalivePort) environment.erase("KARTSYNC_KEEPALIVE_PORT");
  if (command.timeout) environment.erase("KARTSYNC_TIMEOUT_MS");
  if (command.attempts) environment.erase("KARTSYNC_ATTEMPTS");
  LinkConfig config = LinkConfig::fromEnvironment(environment, &ignored);
  if (command.device) config.setDevice(*command.device);
  if (command.keepalivePort) {
    config.keepalivePort = *command.keepalivePort;
    config.overridden = true;
  }
  if (command.timeout) config.setFrameTimeout(*command.timeout);
  if (command.attempts) config.attempts = *command.attempts;
  return config;
}

}  // namespace vellastra
