#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/bridge/bridge_records.h"

namespace vellastra {

// What the link is doing, with what the user needs to see of it.
class LinkPhase {
 public:
  enum class Case { bridgeFailed, silent, found, downloading, starting, waiting, working };

  static LinkPhase bridgeFailed(std::string error);
  static LinkPhase silent(std::string thisMac);
  static LinkPhase found(std::string address);
  static LinkPhase downloading(TransferProgress transfer);
  static LinkPhase starting();
  static LinkPhase waiting();
  static LinkPhase working();

  Case kind() const { return kind_; }
  // bridgeFailed: why the bridge did not start; silent: this computer's
  // address on the logger's network; found: the logger's address.
  const std::string& text() const { return text_; }
  // downloading only.
  const TransferProgress& transfer() const { return transfer_; }

  bool operator==(const LinkPhase&) const = default;

 private:
  LinkPhase(Case kind, std::string text, TransferProgress transfer);

  Case kind_ = Case::starting;
  std::string text_;
  TransferProgress transfer_;
};

// The application's state, as published by the link controller.
struct LinkState {
  LinkPhase phase = LinkPhase::starting();
  std::optional<BridgeSnapshot::Outcome> last;
  bool stopping = false;
  std::optional<std::int64_t> secondsLeft;

  bool operator==(const LinkState&) const = default;
};

using TimeFormatter = std::function<std::string(std::chrono::system_clock::time_point)>;

// min(received × 100 ÷ total, 100) in whole numbers; 0 when total ≤ 0.
std::int64_t percentage(std::int64_t received, std::int64_t total);
std::int64_t percentage(const TransferProgress& transfer);

std::string title(const LinkState& state);
std::optional<std::string> hint(const LinkState& state);
// A short text beside the menu-bar icon; often empty.
std::string badge(const LinkState& state);
// "<time>: <text>" of the last outcome; absent without one.
std::optional<std::string> lastLine(const LinkState& state, const TimeFormatter& formatter);
std::string timeLeftText(std::int64_t seconds);

}  // namespace vellastra
