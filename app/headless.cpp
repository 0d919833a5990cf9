/*
 * Wires the agent together without a window and drives it from one main loop. create() builds the
 * object and hangs callbacks on it, then run() arms the stop signal, starts the controller, then
 * the joiner if there is one, and hands the thread to the loop. State changes go through
 * showState() to the printer and on to the one-time save; finished saves come back through
 * reportSave(). Most callbacks hold a weak pointer and do nothing once the object is gone.
 */
#include "app/headless.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "app/agent_sandbox.h"
#include "core/base/home_folder.h"
#include "core/gate/sighting_steps.h"
#include "core/sessions/session_folder.h"

namespace vellastra {

// The newline is joined on first so that text and line end go out in one call. The flush matters
// when stdout is a pipe or a file, which the C library buffers in blocks.
void writeLine(const std::string& line) {
  std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

std::shared_ptr<Headless> Headless::create(const CommandLine& commandLine,
                                           const LinkConfig& config) {
  // The constructor is private, so std::make_shared could not call it.
  std::shared_ptr<Headless> headless(new Headless(commandLine, config));
  // The controller belongs to the object, so a shared pointer in its callback would form a cycle
  // and keep both alive.
  auto weak = std::weak_ptr<Headless>(headless);
  headless->controller_->onState = [weak](const LinkState& state) {
    if (auto self = weak.lock()) self->showState(state);
  };
  // Joining takes precedence: the save folder then goes to the joiner, and save_ stays empty.
  if (commandLine.joinWhenSeen) {
    headless->startJoining(commandLine, config);
  } else if (commandLine.saveFolder) {
    headless->save_.emplace(*commandLine.saveFolder, [weak](const std::filesystem::path& folder) {
      if (auto self = weak.lock()) self->startSave(folder);
    });
  }
  return headless;
}

Headless::Headless(const CommandLine& commandLine, const LinkConfig& config)
    : mainLoop_(std::make_shared<AsioMainLoop>()),
      controller_(LinkController::create(config, commandLine.port, mainLoop_)),
      printer_(writeLine),
      stopSignal_(mainLoop_->context(), SIGUSR1),
      commandLine_(commandLine),
      config_(config),
      sandbox_(!commandLine.noSandbox) {}

void Headless::startJoining(const CommandLine& commandLine, const LinkConfig& config) {
  WifiJoinerOptions options;
  // `config` is captured by value because the joiner keeps this closure after the caller's
  // reference may have ended.
  options.loggerAnswers = [config] { return sightOnce(config).found(); };
  joiner_ = WifiJoiner::create(controller_, mainLoop_, std::move(options));
  std::error_code gone;  // a working folder that is gone matters to a relative folder only
  const std::filesystem::path folder = commandLine.saveFolder
                                           ? resolveSaveFolder(*commandLine.saveFolder, userHome(),
                                                               std::filesystem::current_path(gone))
                                           : standardSessionFolderPath();
  joiner_->setSaveOnSight(true, SessionFolder(folder));
  joiner_->onEvent = [](const WifiEvent& event) {
    writeLine("wifi: " + (event.kind == WifiEvent::Kind::joined ? "joined " + event.network
                                                                : event.text.shown()));
  };
  joiner_->onVisitSaved = [weak = weak_from_this()](const SaveResult& result) {
    if (auto self = weak.lock()) self->reportSave(result);
  };
  comeBackOnEndSignals();
}

// Ctrl-C and SIGTERM end the process as they would, once the way back is
// taken.
void Headless::comeBackOnEndSignals() {
  endSignals_.emplace(mainLoop_->context(), SIGINT, SIGTERM);
  endSignals_->async_wait([weak = weak_from_this()](const std::error_code& error, int number) {
    auto self = weak.lock();
    if (error || !self) return;
    self->joiner_->leaveBeforeExit();
    // Death by a signal does not flush stdio, so buffered lines go out before the raise.
    std::fflush(stdout);
    // The signal set has replaced the default action. Restoring it and raising the same number
    // lets the parent see a process ended by that signal, not an ordinary exit.
    std::signal(number, SIG_DFL);
    std::raise(number);
  });
}

void Headless::run() {
  waitForStopSignal();
  // The hook has to be in place before start(), which brings the bridge up.
  controller_->server()->beforeServing = [this] { contain(); };
  controller_->start();
  if (const auto& error = controller_->bridgeError()) {
    // Headless mode has no Try Again: the state line is out, the reason
    // follows, and a service manager may start the agent again.
    std::fprintf(stderr, "vellastra: %s\n", error->c_str());
    // _Exit runs no destructors and need not flush stdio, hence the explicit flush.
    std::fflush(stdout);
    std::_Exit(1);
  }
  if (joiner_) joiner_->start();
  writeLine("ready: http://127.0.0.1:" + std::to_string(controller_->server()->port()));
  // The timer keeps the loop busy for ever; run() returns only if it is stopped.
  mainLoop_->run();
  std::fflush(stdout);
  std::_Exit(0);
}

void Headless::contain() {
  sandbox_.enter(
      [&] { return headlessSandboxPlaces(commandLine_, config_, controller_->server()->port()); });
}

void Headless::showState(const LinkState& state) {
  printer_.show(state);
  if (save_) save_->consider(state);
}

void Headless::startSave(const std::filesystem::path& folder) {
  controller_->saveNewSessions(SessionFolder(folder),
                               [weak = weak_from_this()](const SaveResult& result) {
                                 if (auto self = weak.lock()) self->reportSave(result);
                               });
}

void Headless::reportSave(const SaveResult& result) {
  for (const auto& line : saveReportLines(result, controller_->gate()->snapshot().last)) {
    writeLine(line);
  }
}

// The handler runs on the main thread, like the menu's "Stop Download".
void Headless::waitForStopSignal() {
  // async_wait serves one signal. The handler arms it again, or a second SIGUSR1 would find nobody
  // waiting.
  stopSignal_.async_wait([weak = weak_from_this()](const std::error_code& error, int) {
    auto self = weak.lock();
    if (error || !self) return;
    self->controller_->gate()->stopCurrent();
    self->waitForStopSignal();
  });
}

}  // namespace vellastra
