/*
 * Turns the simulator's command line into a SimCommand, and the same option table into its help
 * text. Each row of the table pairs an option with a function that converts the value and stores
 * it, so parsing, the suggestion for a misspelt name and the help cannot drift apart. The parse
 * loop looks up a row, fetches a value if the row names an argument, and applies it. Converters
 * throw std::invalid_argument without naming the option, since the loop puts the name in front.
 * Conflicts between options are checked after the last one has been applied.
 */
#include "sim/sim_command_line.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string_view>

#include "core/base/ascii_case.h"
#include "core/base/numbers.h"
#include "core/base/option_cursor.h"
#include "core/base/text.h"
#include "core/link/link_config.h"

namespace vellastra::sim {

namespace {

// 4 GiB, or 4294967296. A count up to this fits std::int64_t, which the casts in the option table
// rely on.
constexpr std::uint64_t largestByteCount = std::uint64_t{1} << 32;

std::uint64_t wholeNumber(std::string_view text) {
  const auto value = parseUInt64(text);
  if (!value) {
    throw std::invalid_argument("expected a whole number, got '" + std::string(text) + "'");
  }
  return *value;
}

// "4096", "64K", "64KiB", "256M", "1G": binary multiples.
std::uint64_t byteCount(std::string_view text) {
  // The unit is everything from the first character that is not a digit: 64KiB splits into 64 and
  // kib, while 1.5G gives the unit .5g and is refused. The cast is there because std::isdigit is
  // undefined for a negative char.
  const std::string unit = lowerAscii(text.substr(
      std::find_if(text.begin(), text.end(),
                   [](char c) { return !std::isdigit(static_cast<unsigned char>(c)); }) -
      text.begin()));
  const std::string_view digits = text.substr(0, text.size() - unit.size());
  int shift = 0;
  if (unit == "k" || unit == "kib")
    shift = 10;
  else if (unit == "m" || unit == "mib")
    shift = 20;
  else if (unit == "g" || unit == "gib")
    shift = 30;
  else if (!unit.empty())
    throw std::invalid_argument("unknown unit in '" + std::string(text) + "'");
  const std::uint64_t value = wholeNumber(digits);
  // The limit is shifted down instead of the value up, so a huge number cannot wrap round and
  // pass. For G the bound is 4294967296 >> 30 = 4: 4G is accepted and 5G is not.
  if (value > (largestByteCount >> shift)) {
    throw std::invalid_argument("'" + std::string(text) + "' is more than 4 GiB");
  }
  return value << shift;
}

double seconds(std::string_view text) {
  const auto value = parseDouble(text);
  if (!value || *value < 0) {
    throw std::invalid_argument("expected seconds (0 or more), got '" + std::string(text) + "'");
  }
  return *value;
}

// 0 is a port here: it asks for a free one.
std::uint16_t port(std::string_view text) {
  const auto value = parseUInt16(text);
  if (!value) throw std::invalid_argument("no port " + std::string(text));
  return *value;
}

// "06 09", "0609", "06:09".
Bytes hexOption(std::string_view text) {
  const std::optional<Bytes> bytes = parseHex(text);
  if (!bytes)
    throw std::invalid_argument("expected hexadecimal bytes, got '" + std::string(text) + "'");
  return *bytes;
}

std::vector<std::int64_t> sizeList(std::string_view text) {
  std::vector<std::int64_t> sizes;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t comma = text.find(',', begin);
    // For the last entry comma is npos, and substr cuts the oversized count down to the rest of
    // the text. 5000,64K gives 5000 and 65536.
    sizes.push_back(static_cast<std::int64_t>(byteCount(text.substr(begin, comma - begin))));
    if (comma == std::string_view::npos) return sizes;
    begin = comma + 1;
  }
}

Model model(std::string_view text) {
  // Letter case is ignored here, so 5s and 5S both work; the names faultReply takes must be in
  // lower case.
  const std::string name = lowerAscii(text);
  if (name == "5s") return Model::fiveS;
  if (name == "5") return Model::five;
  throw std::invalid_argument("the model is 5S or 5, not '" + std::string(text) + "'");
}

FaultReply faultReply(std::string_view text) {
  if (text == "hello") return FaultReply::hello;
  if (text == "header") return FaultReply::header;
  if (text == "data") return FaultReply::data;
  throw std::invalid_argument("expected hello, header or data, got '" + std::string(text) + "'");
}

struct Option {
  std::string_view name;
  std::string_view argument;  // empty for a switch
  // Owned text, because the rows for the ports are put together at run time from the port numbers.
  std::string help;
  // Gets an empty value for a switch. It is a plain function pointer, so the lambdas in the table
  // cannot capture anything; they hand back their result through command alone.
  void (*apply)(SimCommand& command, std::string_view value);
};

// The logger's own ports, as the agent's defaults are.
const std::string tcpPortText = std::to_string(factoryTcpPort);
// Both port texts must stay above optionTable: objects at namespace scope in one file are
// initialized in the order they are written, and the table's help copies these.
const std::string udpPortText = std::to_string(factoryKeepalivePort);

// clang-format off
const Option optionTable[] = {
  {"--bind", "ADDR", "IPv4 address to listen on (default 127.0.0.1)",
   [](SimCommand& c, std::string_view v) { c.options.bindAddress = std::string(v); }},
  {"--tcp-port", "PORT", "TCP port of the framed protocol (default " + tcpPortText + "; 0 picks a free port)",
   [](SimCommand& c, std::string_view v) { c.options.tcpPort = port(v); }},
  {"--udp-port", "PORT", "UDP port of the keepalive (default " + udpPortText + "; 0 picks a free port)",
   [](SimCommand& c, std::string_view v) { c.options.udpPort = port(v); }},
  {"--model", "5S|5", "5S answers the keepalive and greets with 06 09; 5 never answers it and greets with 06 19 (default 5S)",
   [](SimCommand& c, std::string_view v) { c.options.model = model(v); }},
  {"--sessions", "DIR", "serve the files of DIR (names starting with '.' are left out)",
   [](SimCommand& c, std::string_view v) { c.sessionsFolder = std::filesystem::path(v); }},
  {"--generate", "N", "serve N synthetic sessions (default 8, or one per --sizes entry)",
   [](SimCommand& c, std::string_view v) { c.generate = static_cast<std::size_t>(wholeNumber(v)); }},
  {"--seed", "S", "seed of the synthetic sessions: the same seed gives the same bytes (default 1)",
   [](SimCommand& c, std::string_view v) { c.seed = wholeNumber(v); }},
  {"--sizes", "A,B,...", "sizes of the synthetic sessions in bytes (K, M, G = KiB, MiB, GiB), repeated as needed",
   [](SimCommand& c, std::string_view v) { c.sizes = sizeList(v); }},
  {"--max-size", "BYTES", "largest synthetic session when no --sizes are given (default 20M; sizes start at 8K)",
   [](SimCommand& c, std::string_view v) { c.maxSize = static_cast<std::int64_t>(byteCount(v)); }},
  {"--copy-to", "DIR", "before serving, write every session file into DIR (made when missing), to compare downloads with",
   [](SimCommand& c, std::string_view v) { c.copyFolder = std::filesystem::path(v); }},
  {"--list", "FILE", "answer the list request with the bytes of FILE",
   [](SimCommand& c, std::string_view v) { c.listFile = std::filesystem::path(v); }},
  {"--no-list-header", "", "write the list without its header line",
   [](SimCommand& c, std::string_view) { c.options.listHeader = false; }},
  {"--list-without-sizes", "", "leave the list's size column empty",
   [](SimCommand& c, std::string_view) { c.options.listWithoutSizes = true; }},
  {"--chunk-size", "BYTES", "file bytes per data reply (default 4096)",
   [](SimCommand& c, std::string_view v) { c.options.chunkSize = static_cast<std::size_t>(byteCount(v)); }},
  {"--rate", "BYTES", "send at most BYTES per second on TCP, like the logger's Wi-Fi (default 0: no limit)",
   [](SimCommand& c, std::string_view v) { c.options.rateLimit = static_cast<double>(byteCount(v)); }},
  {"--drop-after", "BYTES", "fault: cut the data reply that carries session byte BYTES and close the connection (once)",
   [](SimCommand& c, std::string_view v) { c.options.dropAfterBytes = static_cast<std::int64_t>(byteCount(v)); }},
  {"--drop-every", "BYTES", "fault: the same at session byte BYTES, twice BYTES and so on, for as long as it runs",
   [](SimCommand& c, std::string_view v) { c.options.dropEveryBytes = static_cast<std::int64_t>(byteCount(v)); }},
  {"--stall-after", "BYTES", "fault: after the data reply that reaches session byte BYTES, answer nothing on TCP or UDP for --stall-seconds (once)",
   [](SimCommand& c, std::string_view v) { c.options.stallAfterBytes = static_cast<std::int64_t>(byteCount(v)); }},
  {"--stall-seconds", "S", "length of the stall (default 10)",
   [](SimCommand& c, std::string_view v) { c.options.stallSeconds = seconds(v); }},
  {"--no-resume", "", "fault: answer the first data request of every transfer from offset 0, whatever it asks for",
   [](SimCommand& c, std::string_view) { c.options.noResume = true; }},
  {"--bad-checksum-once", "", "fault: send the first reply of the --fault-reply kind with a checksum one too high",
   [](SimCommand& c, std::string_view) { c.options.badChecksumOnce = true; }},
  {"--garbage-once", "", "fault: send bytes that are not a frame instead of the first reply of the --fault-reply kind",
   [](SimCommand& c, std::string_view) { c.options.garbageOnce = true; }},
  {"--fault-reply", "KIND", "what the two faults above hit: hello, header or data (default data; headers and data of session files only)",
   [](SimCommand& c, std::string_view v) { c.options.faultReply = faultReply(v); }},
  {"--never-answer-hello", "", "fault: read HELLO and answer nothing on that connection",
   [](SimCommand& c, std::string_view) { c.options.neverAnswerHello = true; }},
  {"--zero-first-header", "", "answer every file request with a header of size 0, then a second header with the size",
   [](SimCommand& c, std::string_view) { c.options.zeroFirstHeader = true; }},
  {"--short-data-once", "", "fault: answer the first session data request with the offset and no data",
   [](SimCommand& c, std::string_view) { c.options.shortDataOnce = true; }},
  {"--header-length", "BYTES", "fault: payload length of session file headers (default 64)",
   [](SimCommand& c, std::string_view v) { c.options.headerLength = static_cast<std::size_t>(byteCount(v)); }},
  {"--announce-size", "BYTES", "fault: announce this size for every session file, whatever its real size",
   [](SimCommand& c, std::string_view v) {
     // byteCount lets exactly 4G through, which is 4294967296 and one more than 32 bits can hold.
     // Without this check the cast would turn it into 0.
     const std::uint64_t size = byteCount(v);
     if (size > 0xffffffffULL) throw std::invalid_argument("a size must fit in 32 bits");
     c.options.announcedSize = static_cast<std::uint32_t>(size); }},
  {"--refuse-while-serving", "", "refuse a second connection while one is served (ECONNREFUSED), as the logger does; the default",
   [](SimCommand& c, std::string_view) { c.options.resetWhileServing = false; }},
  {"--reset-while-serving", "", "accept a second connection while one is served and reset it at once, instead of refusing it",
   [](SimCommand& c, std::string_view) { c.options.resetWhileServing = true; }},
  {"--hello-reply", "HEX", "payload of the HELLO reply, e.g. 0000000006080000",
   [](SimCommand& c, std::string_view v) { c.options.helloReplyPayload = hexOption(v); }},
  {"--keepalive-reply", "HEX", "answer to the keepalive (5S only; default 236 bytes beginning ec000000)",
   [](SimCommand& c, std::string_view v) { c.options.keepaliveReply = hexOption(v); }},
  {"--quiet", "", "no line per request on stderr (also -q)",
   [](SimCommand& c, std::string_view) { c.options.quiet = true; }},
  {"--help", "", "show this text (also -h)",
   [](SimCommand& c, std::string_view) { c.help = true; }},
};
// clang-format on

const Option& findOption(std::string_view name) {
  // The short forms are mapped onto the long names here, so they need no rows of their own and do
  // not show up as suggestions.
  if (name == "-q") name = "--quiet";
  if (name == "-h") name = "--help";
  std::vector<std::string_view> names;
  // By the time the search has failed, names holds every option and can serve for the suggestion.
  for (const Option& option : optionTable) {
    if (option.name == name) return option;
    names.push_back(option.name);
  }
  std::string message = "unknown option '" + std::string(name) + "'";
  if (const auto closest = closestOption(name, names))
    message += " (did you mean " + *closest + "?)";
  throw std::invalid_argument(message);
}

// Help text starts after 30 characters and lines aim for at most 80, which leaves 50 for the
// words.
constexpr std::size_t helpColumn = 30;
constexpr std::size_t helpWidth = 80;

// "  --name ARG" and its help, wrapped at helpWidth with the help in a column.
std::string wrapped(std::string left, std::string_view help) {
  std::string text;
  // A left part of more than 28 characters gets a line of its own. The others keep at least two
  // spaces before the help, and the subtraction below, which is unsigned, cannot go under zero.
  if (left.size() + 2 > helpColumn) {
    text = left + "\n";
    left.clear();
  }
  std::string line = left + std::string(helpColumn - left.size(), ' ');
  std::size_t begin = 0;
  while (begin < help.size()) {
    std::size_t end = help.find(' ', begin);
    if (end == std::string_view::npos) end = help.size();
    const std::string_view word = help.substr(begin, end - begin);
    // A line of helpColumn characters holds no help yet. Its first word is placed without a width
    // check, so a word longer than 50 characters overruns the line instead of leaving one without
    // help before it. For later words the 1 counts the space that joins them to the line.
    if (line.size() > helpColumn && line.size() + 1 + word.size() > helpWidth) {
      text += line + "\n";
      line = std::string(helpColumn, ' ');
    }
    if (line.size() > helpColumn) line += ' ';
    line += word;
    begin = end + 1;
  }
  return text + line + "\n";
}

}  // namespace

SimCommand::SimCommand() {
  // These replace the defaults of SimOptions, so that the program listens where the logger does
  // unless told otherwise. Options are applied later and win over them; a port of 0 asks for a
  // free one.
  options.tcpPort = factoryTcpPort;
  options.udpPort = factoryKeepalivePort;
  options.stallSeconds = defaultStallSeconds;
}

std::size_t SimCommand::sessionCount() const {
  // An explicit count wins, 0 included, since the optional tells it apart from no count.
  // --generate 3 --sizes 5000,9000 stands for three sessions, which generateSessions makes 5000,
  // 9000 and 5000 bytes long, while --sizes alone stands for two.
  if (generate) return *generate;
  return sizes.empty() ? 8 : sizes.size();
}

SimCommand parseSimCommandLine(const std::vector<std::string>& arguments) {
  SimCommand command;
  // These are views into arguments, which outlives this call; whatever the rows keep, they copy or
  // convert.
  const std::vector<std::string_view> words(arguments.begin(), arguments.end());
  for (OptionCursor at(words); !at.atEnd(); at.next()) {
    // An unknown name throws here, outside the try below, because its message already names the
    // option.
    const Option& option = findOption(at.name());
    std::optional<std::string_view> value = at.attachedValue();
    if (option.argument.empty() && value) {
      throw std::invalid_argument(std::string(option.name) + " takes no value");
    }
    if (!option.argument.empty()) {
      value = at.takeValue();
      if (!value) {
        throw std::invalid_argument(std::string(option.name) + " needs " +
                                    std::string(option.argument));
      }
    }
    // A failure in a row is rethrown as std::invalid_argument with the option in front, for
    // instance "--sizes: unknown unit in '5X'", so the caller sees one type whatever the converter
    // threw.
    try {
      // Rows assign, so an option given twice keeps its last value. --help does not end the
      // parsing either: a bad option after it still throws.
      option.apply(command, value.value_or(""));
    } catch (const std::exception& error) {
      throw std::invalid_argument(std::string(option.name) + ": " + error.what());
    }
  }
  // Checked after the loop so that the order of the options does not matter. --seed and --max-size
  // are not part of the conflict and are accepted beside --sessions.
  if (command.sessionsFolder && (command.generate || !command.sizes.empty())) {
    throw std::invalid_argument(
        "--sessions serves a folder; --generate and --sizes make sessions: choose one");
  }
  return command;
}

std::string simHelpText() {
  std::string text =
      "Usage: vellastra-sim [options]\n"
      "\n"
      "A MyChron kart data logger on this computer: the framed TCP protocol (one\n"
      "connection at a time) and the UDP keepalive, serving a folder of session\n"
      "files or synthetic sessions. Its first line on stdout names the ports:\n"
      "  sim: tcp 127.0.0.1:" +
      tcpPortText + " udp 127.0.0.1:" + udpPortText +
      "\n"
      "It runs until SIGINT, SIGTERM or SIGHUP. A second connection while one is\n"
      "served is refused, as on the logger (see --reset-while-serving).\n"
      "\n"
      "Faults act on the HELLO reply or on session files, never on the list, and\n"
      "their byte counts are bytes of session files sent in data replies, summed\n"
      "over all connections. Faults marked once happen once per run.\n"
      "\n"
      "Options:\n";
  // Rows appear in table order, the name indented by two spaces, which count towards the 28
  // characters that wrapped allows beside the help.
  for (const Option& option : optionTable) {
    std::string left = "  " + std::string(option.name);
    if (!option.argument.empty()) left += " " + std::string(option.argument);
    text += wrapped(left, option.help);
  }
  text +=
      "\n"
      "Point the agent at it with KARTSYNC_DEVICE=127.0.0.1:PORT and\n"
      "KARTSYNC_KEEPALIVE_PORT=PORT.\n";
  return text;
}

}  // namespace vellastra::sim
