#pragma once

#include <memory>
#include <optional>

#include <asio.hpp>

#include "app/asio_main_loop.h"
#include "app/command_line.h"
#include "app/headless_printer.h"
#include "app/link_controller.h"
#include "app/one_time_save.h"
#include "app/wifi_joiner.h"
#include "core/link/link_config.h"
#include "core/sandbox/sandbox.h"

namespace vellastra {

// Headless mode: no user interface, one-line reports on standard output,
// SIGUSR1 stops the logger work in progress. Runs until a signal ends the
// process; SIGINT and SIGTERM keep their default action. A bridge that cannot
// start ends it at once, after its state line, with the reason (the port-taken
// hint) on standard error and exit status 1.
class Headless : public std::enable_shared_from_this<Headless> {
 public:
  static std::shared_ptr<Headless> create(const CommandLine& commandLine, const LinkConfig& config);
  Headless(const Headless&) = delete;
  Headless& operator=(const Headless&) = delete;

  [[noreturn]] void run();

 private:
  explicit Headless(const CommandLine& commandLine, const LinkConfig& config);
  void showState(const LinkState& state);
  void startSave(const std::filesystem::path& folder);
  void reportSave(const SaveResult& result);
  void waitForStopSignal();
  void startJoining(const CommandLine& commandLine, const LinkConfig& config);
  void comeBackOnEndSignals();
  // Once the bridge is through starting: before the first request is read.
  void contain();

  std::shared_ptr<AsioMainLoop> mainLoop_;
  std::shared_ptr<LinkController> controller_;
  HeadlessPrinter printer_;
  std::optional<OneTimeSave> save_;
  asio::signal_set stopSignal_;
  std::shared_ptr<WifiJoiner> joiner_;
  std::optional<asio::signal_set> endSignals_;
  CommandLine commandLine_;
  LinkConfig config_;
  SandboxOnce sandbox_;
};

// One line on standard output, at once.
void writeLine(const std::string& line);

}  // namespace vellastra
