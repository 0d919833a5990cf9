#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sim/session_generator.h"
#include "sim/sim_options.h"

namespace vellastra::sim {

// What `vellastra-sim` was asked to do. The ports default to the logger's own.
struct SimCommand {
  SimCommand();

  SimOptions options;
  std::optional<std::filesystem::path> sessionsFolder;  // serve these files
  std::optional<std::filesystem::path> listFile;        // serve this file as the list
  std::optional<std::filesystem::path> copyFolder;      // write the served files here
  std::optional<std::size_t> generate;                  // else as many as sizes, else 8
  std::uint64_t seed = 1;
  std::vector<std::int64_t> sizes;
  std::int64_t maxSize = largestGeneratedSession;
  bool help = false;

  // How many sessions to generate when no folder is given.
  std::size_t sessionCount() const;
};

inline constexpr double defaultStallSeconds = 10;

// Options as "--name value" or "--name=value". Throws std::invalid_argument
// with a message that names the option.
SimCommand parseSimCommandLine(const std::vector<std::string>& arguments);
// Every option with its argument and what it does.
std::string simHelpText();

}  // namespace vellastra::sim
