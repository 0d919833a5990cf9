/*
 * Talks to the logger for one client: lists its sessions, finds one by name and downloads it.
 * Listing and downloading run through withRetries, which ties this object's connection, keepalive
 * and listeners to the general retryLoop. Inside an attempt, connected() opens the connection on
 * first need and keeps it for later calls, until a failed attempt or finish() drops it. The stop
 * flag is shared with the connection and the loop, so cancel() reaches both.
 */
#include "core/sessions/my_chron.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <exception>
#include <thread>
#include <utility>

#include "core/base/ascii_case.h"
#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/base/saturating.h"
#include "core/base/text.h"
#include "core/link/device_error.h"
#include "core/link/message_layout.h"
#include "core/sessions/session_list.h"

namespace vellastra {

namespace {

// Seconds between looks at a stop flag that has no wake descriptor; a stop may be noticed about
// this much late.
constexpr double backOffSlice = 0.2;

std::string_view withoutFinalFullStop(std::string_view message) {
  if (!message.empty() && message.back() == '.') message.remove_suffix(1);
  return message;
}

// `resumeAt` is given when the failed attempt brought bytes.
std::string retryWarning(std::string_view label, const DeviceError& error, double delay,
                         std::int64_t nextAttempt, std::int64_t attempts,
                         std::optional<std::int64_t> resumeAt) {
  std::string line(label);
  line += " failed: ";
  line += withoutFinalFullStop(error.description());
  line += ". Reconnecting in " + formatFixed(delay, 1) + " s";
  if (resumeAt) {
    line += " to go on at byte " + std::to_string(*resumeAt) +
            "; attempts that bring bytes do not count";
  }
  line += " (attempt " + std::to_string(nextAttempt) + " of " + std::to_string(attempts) + ").";
  return line;
}

std::optional<SessionInfo> findNamed(const std::vector<SessionInfo>& sessions,
                                     const std::string& name) {
  for (const SessionInfo& info : sessions) {
    if (equalIgnoringAsciiCase(info.name, name)) return info;
  }
  return std::nullopt;
}

void call(const std::function<void()>& hook) {
  if (hook) hook();
}

void noteListed(std::int64_t count) {
  Log::info("device",
            "the MyChron lists " + std::to_string(count) + " session" + (count == 1 ? "" : "s"));
}

}  // namespace

bool looksLikeZlib(ByteView bytes) {
  if (bytes.size() < 2) return false;
  const unsigned first = bytes[0], second = bytes[1];
  // The header test of the zlib format: the low four bits are 8, for deflate, and the two bytes
  // read as one number divide by 31. 0x78 0x9C gives 120 * 256 + 156 = 30876 = 31 * 996. Other
  // data can pass by chance.
  return (first & 0x0F) == 8 && (first * 256 + second) % 31 == 0;
}

void waitUnlessStopped(double seconds, const StopFlag& stop) {
  // Written this way round so that NaN also returns at once.
  if (!(seconds > 0)) return;
  const auto deadline = deadlineAfter(seconds);
  // The stop's wake descriptor ends the wait the moment it is set; without
  // one, the flag is looked at between slices.
  const int wake = stop.wakeFd();
  while (!stop.isSet()) {
    const auto now = Clock::now();
    if (now >= deadline) return;
    const double left = secondsUntil(deadline, now);
    if (wake >= 0) {
      // The cap at INT_MAX - 1 leaves room for the added millisecond. An early or interrupted
      // return only costs another round, as the loop looks at the flag and the deadline again.
      pollfd entry{wake, POLLIN, 0};
      ::poll(&entry, 1, std::min(pollMilliseconds(left), INT_MAX - 1) + 1);
    } else {
      std::this_thread::sleep_for(std::chrono::duration<double>(std::min(left, backOffSlice)));
    }
  }
}

void retryLoop(const LinkConfig& config, const StopFlag& stop, std::string_view label,
               const std::function<void()>& attempt, const RetryHooks& hooks) {
  if (stop.isSet()) throw DeviceError::cancelled(stoppedSentence());
  const auto held = [&]() -> std::int64_t { return hooks.held ? hooks.held() : 0; };
  const std::int64_t budget = std::max<std::int64_t>(config.attempts, 1);
  // Bounds the loop even when each attempt brings a few bytes and so uses up none of the budget.
  const std::int64_t allAttempts = saturatingMultiply(budget, attemptsPerBudgetAtMost);
  std::int64_t fruitless = 0;  // attempts that brought no bytes
  for (std::int64_t made = 1;; ++made) {
    const std::int64_t before = held();
    try {
      attempt();
      return;
    } catch (const DeviceError& error) {
      // Dropped before the choice between retrying and giving up, so neither leaves a failed
      // connection to be reused. Exceptions other than DeviceError pass through without a retry or
      // these hooks.
      call(hooks.dropConnection);
      const bool brought = held() > before;
      if (!brought) ++fruitless;
      // With attempts at 3 and no bytes arriving, the failures make fruitless 1, 2 and 3, and the
      // third is rethrown. An attempt that brought bytes leaves the count as it is and does not
      // reset it.
      if (!error.retryable() || fruitless >= config.attempts || made >= allAttempts) {
        throw;
      }
      // With a retryDelay of 2 s, fruitless attempts are followed by waits of 2 s, then 4 s. The
      // floor of 1 keeps a pause when bytes came and no attempt was fruitless yet.
      const double delay = double(std::max<std::int64_t>(fruitless, 1)) * config.retryDelay;
      Log::warn("device", retryWarning(label, error, delay, fruitless + 1, config.attempts,
                                       brought ? std::optional(held()) : std::nullopt));
      call(hooks.dropKeepalive);
      if (hooks.backingOff) hooks.backingOff(BackOff{delay, fruitless + 1, config.attempts});
      if (hooks.wait) hooks.wait(delay, stop);
    }
    // A stop during the wait ends the call as cancelled, not with the fault that led to the wait.
    if (stop.isSet()) throw DeviceError::cancelled(stoppedSentence());
  }
}

MyChron::MyChron(LinkConfig config) : config_(std::move(config)) {}

MyChron::~MyChron() { finish(); }

const LinkConfig& MyChron::config() const { return config_; }

const std::optional<std::vector<SessionInfo>>& MyChron::lastList() const { return lastList_; }

const TransferTrace& MyChron::lastTrace() const { return lastTrace_; }

// While the flag is set, retryLoop throws before its first attempt, so calls made later fail as
// well.
void MyChron::cancel() { stop_->set(); }

bool MyChron::isCancelled() const { return stop_->isSet(); }

std::int64_t MyChron::keepaliveReplies() const { return keepalive_ ? keepalive_->replies() : 0; }

// The connection goes first, while the keepalive it was handed still runs. May be called again, as
// both steps return when there is nothing to drop.
void MyChron::finish() {
  dropConnection();
  dropKeepalive();
}

void MyChron::dropConnection() {
  if (!connection_) return;
  connection_->close();
  connection_.reset();
}

void MyChron::dropKeepalive() {
  if (!keepalive_) return;
  keepalive_->stop();
  keepalive_.reset();
}

void MyChron::tell(ClientPhase phase, double wait) const {
  if (onStep)
    onStep(ClientStep{phase, attempt_, std::max<std::int64_t>(config_.attempts, 1), wait});
}

DeviceConnection& MyChron::connected() {
  if (connection_) {
    tell(ClientPhase::reading);
    return *connection_;
  }
  // Outlives a single connection unless a retry or finish() drops it; a new one then starts here,
  // ahead of the connection.
  if (!keepalive_) {
    keepalive_ = std::make_shared<Keepalive>(config_.deviceHost, config_.keepalivePort,
                                             config_.keepaliveInterval);
    keepalive_->start();
  }
  tell(ClientPhase::connecting);
  auto connection = std::make_shared<DeviceConnection>(config_, keepalive_, stop_);
  try {
    connection->open([this] { tell(ClientPhase::greeting); });
  } catch (...) {
    // connection_ is not set yet, so dropConnection would not reach this one.
    connection->close();
    throw;
  }
  connection_ = std::move(connection);
  tell(ClientPhase::reading);
  return *connection_;
}

void MyChron::withRetries(std::string_view label, const std::function<void()>& work,
                          const Bytes* held) {
  RetryHooks hooks;
  hooks.dropConnection = [this] { dropConnection(); };
  hooks.dropKeepalive = [this] { dropKeepalive(); };
  hooks.backingOff = [this](const BackOff& backOff) {
    // Set before tell, which reports it, so that the listener sees the number of the coming
    // attempt.
    attempt_ = backOff.attempt;
    if (onBackOff) onBackOff(backOff);
    tell(ClientPhase::waitingToRetry, backOff.seconds);
  };
  if (held) hooks.held = [held] { return static_cast<std::int64_t>(held->size()); };
  attempt_ = 1;
  retryLoop(config_, *stop_, label, work, hooks);
}

std::vector<SessionInfo> MyChron::listSessions() {
  std::vector<SessionInfo> sessions;
  withRetries("Reading the session list", [&] {
    TransferTrace trace;
    // Made anew in each attempt: a list is read from its start again, unlike a download.
    Bytes data;
    const Bytes list = fetch(connected(), std::nullopt, trace, data);
    sessions = parseSessionList(list).sessions;
    lastTrace_ = std::move(trace);
  });
  noteListed(static_cast<std::int64_t>(sessions.size()));
  // Reached only after success, so a failed listing keeps the previous list.
  lastList_ = sessions;
  return sessions;
}

std::int64_t MyChron::listSessions(const SessionSink& take,
                                   const std::function<void(std::size_t bytes)>& arrived) {
  std::int64_t count = 0;
  withRetries("Reading the session list", [&] {
    TransferTrace trace;
    Bytes data;
    const Bytes list = fetch(connected(), std::nullopt, trace, data);
    lastTrace_ = std::move(trace);
    if (arrived) arrived(list.size());
    // A retry parses from the start, and so the count starts over. If parsing failed partway, take
    // is handed the earlier sessions again. This overload leaves lastList_ as it was.
    count = 0;
    parseSessionList(list, [&](SessionInfo&& info) {
      ++count;
      take(std::move(info));
    });
  });
  noteListed(count);
  return count;
}

SessionInfo MyChron::session(const std::string& named) {
  if (!isSessionFileName(named)) {
    throw DeviceError::notFound({marked("{1} is not a session file name."), {named}});
  }
  if (lastList_) {
    if (auto cached = findNamed(*lastList_, named)) return *cached;
  }
  // A name missing from the kept list may be a newer session, so a fresh list is read before
  // giving up.
  if (auto fresh = findNamed(listSessions(), named)) return *fresh;
  throw DeviceError::notFound({marked("The MyChron has no session called {1}."), {named}});
}

Bytes MyChron::download(const SessionInfo& info, const TransferProgressFn& progress) {
  const auto start = Clock::now();
  const std::string remoteName = std::string(remoteFolder) + info.name;
  // Checked before connecting, since another attempt would not shorten the name. The limit covers
  // remoteFolder too, so the message subtracts its length.
  if (remoteName.size() > maxFileRequestName) {
    throw DeviceError::nameTooLong(
        {marked("The name {1} is too long for the MyChron's file request, which holds at most "
                "{2} characters of a session name."),
         {info.name, std::to_string(maxFileRequestName - remoteFolder.size())}});
  }
  // Lives across attempts, so that a later attempt continues at the bytes held.
  Bytes held;
  Bytes file;
  withRetries(
      "Download " + info.name,
      [&] {
        TransferTrace trace;
        file = fetch(connected(), remoteName, trace, held, progress);
        lastTrace_ = std::move(trace);
      },
      &held);
  // Stands outside withRetries, so an empty file is reported without another attempt.
  if (file.empty()) {
    throw DeviceError::unexpected({marked("The MyChron sent an empty file for {1}."), {info.name}})
        .forOneFile();
  }
  const auto received = static_cast<std::int64_t>(file.size());
  // A size that differs from the list is only logged; the bytes that arrived are still returned.
  if (info.bytes && *info.bytes != received) {
    Log::warn("device", info.name + ": the list says " + std::to_string(*info.bytes) + " bytes, " +
                            std::to_string(received) + " arrived");
  }
  Log::info("device", info.name + ": " + humanBytes(received) + " in " +
                          formatFixed(secondsSince(start), 1) + " s");
  return file;
}

bool MyChron::greets(const LinkConfig& config, double within) {
  LinkConfig quick = config;
  // Only ever shortens: a timeout of 10 s becomes 2 for a within of 2, and stays 10 for a within
  // of 30.
  quick.frameTimeout = std::min(quick.frameTimeout, within);
  quick.connectTimeout = std::min(quick.connectTimeout, within);
  // Has neither keepalive nor stop flag: it is a single try outside retryLoop, which cancel() does
  // not end.
  auto connection = std::make_shared<DeviceConnection>(quick, nullptr, nullptr);
  bool greeted = false;
  try {
    connection->open();
    greeted = true;
  } catch (const std::exception&) {
    // A logger that does not answer is the answer.
  }
  connection->close();
  return greeted;
}

}  // namespace vellastra
