#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/executor.h"
#include "app/jobs.h"
#include "app/link_controller.h"
#include "app/main_loop.h"
#include "core/sessions/session_folder.h"
#include "core/wifi/logger_wifi.h"

namespace vellastra {

// What the tray's notifications and headless mode's lines tell of the Wi-Fi.
struct WifiEvent {
  enum class Kind {
    joined,      // `network` joined
    joinFailed,  // `text`: why
    back,        // `text`: the sentence of the way back ("Back on Home Wi-Fi.")
    notBack,     // `text`: the failure, with the network to pick by hand
    gone,        // the logger's network went away while joined; the way back follows
  };
  Kind kind = Kind::joined;
  std::string network;  // the logger's, shown
  Sentence text;        // English in the log, the user's language where shown

  bool operator==(const WifiEvent&) const = default;
};

struct WifiJoinerOptions {
  double tick = 1.0;           // seconds between the joiner's steps on the main thread
  double lookEvery = 5.0;      // for a logger's network while no logger is found
  double goneEvery = 2.0;      // whether the joined network is still there
  double loggerAnswer = 30.0;  // for the logger after a join of one's own
  double answerEvery = 0.5;
  WifiLimits wifi;
  // One look for the logger at its address; the steps wait for it with this.
  std::function<bool()> loggerAnswers;
  // Runs the NetworkManager steps, one at a time; one of its own when empty.
  std::shared_ptr<Executor> queue;
};

// The Wi-Fi side of application and headless mode: while no logger is
// found it looks for a logger's network in range (for the menu's "Join"),
// joins and leaves on request, and, when asked to save on sight, makes one
// visit per appearance of the network: join, save what is new, come back;
// never while the logger is in use (a page's download). While joined it
// comes back at once when the network goes. NetworkManager's steps run on a
// queue of their own; every member is used on the main thread.
class WifiJoiner : public std::enable_shared_from_this<WifiJoiner> {
 public:
  static std::shared_ptr<WifiJoiner> create(std::shared_ptr<LinkController> controller,
                                            std::shared_ptr<MainLoop> mainLoop,
                                            WifiJoinerOptions options);
  WifiJoiner(const WifiJoiner&) = delete;
  WifiJoiner& operator=(const WifiJoiner&) = delete;

  void start();
  // Save on sight: each appearance of a logger's network, one visit that
  // saves into `folder`.
  void setSaveOnSight(bool on, SessionFolder folder);
  bool savesOnSight() const { return saveOnSight_; }
  // Joins `ssid` and stays, until leave() or the network goes.
  void join(const std::string& ssid);
  void leave();
  // Comes back at once, on the calling thread: before the process ends.
  void leaveBeforeExit();

  // The loggers' networks last seen in range, strongest first.
  const std::vector<LoggerNetwork>& networks() const { return networks_; }
  // The network joined, while it is.
  const std::optional<WifiReturn>& joined() const { return joined_; }
  // A step is under way (the menu's entries then wait).
  bool busy() const { return pending_; }

  // The networks or the joined one changed: the menu is rebuilt.
  std::function<void()> onChange;
  std::function<void(const WifiEvent&)> onEvent;
  // A visit's save ended (before its way back).
  std::function<void(const SaveResult&)> onVisitSaved;

 private:
  WifiJoiner(std::shared_ptr<LinkController> controller, std::shared_ptr<MainLoop> mainLoop,
             WifiJoinerOptions options);
  void tick();
  bool loggerInUse() const;
  bool loggerFound() const;
  void look();
  void took(std::vector<LoggerNetwork> networks);
  void joinNetwork(const std::string& ssid, bool forVisit);
  void joinedNetwork(WifiReturn joined, bool answered, bool forVisit);
  void checkStillThere();
  void tell(WifiEvent event);
  // Runs `step` on the queue and `then` with its result on the main thread.
  template <class Result>
  void onQueue(std::function<Result(LoggerWifi&)> step, std::function<void(Result)> then);

  std::shared_ptr<LinkController> controller_;
  std::shared_ptr<MainLoop> mainLoop_;
  WifiJoinerOptions options_;
  std::shared_ptr<LoggerWifi> wifi_;  // used on the queue only
  std::unique_ptr<RepeatingTimer> timer_;
  std::vector<LoggerNetwork> networks_;
  std::optional<WifiReturn> joined_;
  bool pending_ = false;
  bool visiting_ = false;  // joined for a visit: its save is under way
  bool saveOnSight_ = false;
  bool visitedThisAppearance_ = false;
  std::optional<SessionFolder> folder_;
  std::string lookProblem_;
  double sinceLook_ = 0;
  double sinceCheck_ = 0;
};

}  // namespace vellastra
