/*
 * Turns a link state into the short texts a user reads: a title, an optional hint, a badge and a
 * line for the last outcome. The factories pair each case with the payload it needs, and the text
 * functions pick the case first and then read that payload. In the title and the hint a pending
 * stop is tested before the phase. The functions keep no state of their own, so a text follows
 * from the arguments passed in.
 */
#include "app/link_state.h"

#include <algorithm>

#include "core/base/platform_words.h"
#include "core/base/text.h"
#include "core/link/link_config.h"

namespace vellastra {

// The factories pass an empty value for a payload their case does not use. The defaulted equality
// compares the payloads too, so a leftover value would make two otherwise equal phases differ.
LinkPhase::LinkPhase(Case kind, std::string text, TransferProgress transfer)
    : kind_(kind), text_(std::move(text)), transfer_(std::move(transfer)) {}

LinkPhase LinkPhase::bridgeFailed(std::string error) {
  return {Case::bridgeFailed, std::move(error), {}};
}
LinkPhase LinkPhase::silent(std::string thisMac) { return {Case::silent, std::move(thisMac), {}}; }
LinkPhase LinkPhase::found(std::string address) { return {Case::found, std::move(address), {}}; }
LinkPhase LinkPhase::downloading(TransferProgress transfer) {
  return {Case::downloading, {}, std::move(transfer)};
}
LinkPhase LinkPhase::starting() { return {Case::starting, {}, {}}; }
LinkPhase LinkPhase::waiting() { return {Case::waiting, {}, {}}; }
LinkPhase LinkPhase::working() { return {Case::working, {}, {}}; }

std::int64_t percentage(std::int64_t received, std::int64_t total) {
  // Keeps a zero size from reaching the division below.
  if (total <= 0) return 0;
  // Multiplying first keeps the share that whole-number division would lose: 512 of 2048 gives
  // 51200 / 2048 = 25, while 512 / 2048 alone is 0.
  return std::min<std::int64_t>(received * 100 / total, 100);
}

std::int64_t percentage(const TransferProgress& transfer) {
  return percentage(transfer.received, transfer.total);
}

std::string title(const LinkState& state) {
  if (state.stopping) return "Stopping…";
  const LinkPhase& phase = state.phase;
  switch (phase.kind()) {
    case LinkPhase::Case::bridgeFailed: return "Could not start the link for " + siteHost;
    case LinkPhase::Case::silent: return "No MyChron answering";
    case LinkPhase::Case::found: return "MyChron found at " + phase.text();
    case LinkPhase::Case::downloading:
      return "Downloading " + phase.transfer().name + ": " +
             std::to_string(percentage(phase.transfer())) + "%";
    case LinkPhase::Case::starting: return "Starting…";
    case LinkPhase::Case::waiting: return "Waiting for a MyChron";
    case LinkPhase::Case::working: return "Talking to the MyChron…";
  }
  // Each case above returns, so this serves only a value outside the enumeration.
  return {};
}

std::optional<std::string> hint(const LinkState& state) {
  if (state.stopping) return "The MyChron lets go at the end of the piece it is sending.";
  const LinkPhase& phase = state.phase;
  switch (phase.kind()) {
    case LinkPhase::Case::bridgeFailed: return phase.text();
    case LinkPhase::Case::silent:
      return std::string(platformWords().thisComputerStart) + " is on " + phase.text() +
             ", but nothing answers there as a MyChron. Check the logger is on with Menu > Wi-Fi "
             "set to AUTO or ON, and that Race Studio is closed: the MyChron takes one "
             "connection at a time.";
    case LinkPhase::Case::found:
      return "On " + siteHost + ", choose Download from MyChron (WiFi), or save new sessions here.";
    case LinkPhase::Case::downloading: {
      std::string text =
          humanBytes(phase.transfer().received) + " of " + humanBytes(phase.transfer().total);
      // Without an estimate the hint ends after the two sizes.
      if (state.secondsLeft) text += ", " + timeLeftText(*state.secondsLeft);
      return text;
    }
    case LinkPhase::Case::waiting:
      return "Join the MyChron's Wi-Fi (AiM-MYC5- and its serial number) to download.";
    case LinkPhase::Case::starting:
    case LinkPhase::Case::working: return std::nullopt;
  }
  return std::nullopt;
}

std::string badge(const LinkState& state) {
  const LinkPhase& phase = state.phase;
  if (phase.kind() == LinkPhase::Case::bridgeFailed) return "!";
  // A download of size 0 gets no badge, although its title still reads 0%.
  if (phase.kind() == LinkPhase::Case::downloading && phase.transfer().total > 0) {
    return std::to_string(percentage(phase.transfer())) + "%";
  }
  return {};
}

std::optional<std::string> lastLine(const LinkState& state, const TimeFormatter& formatter) {
  // Returning here means the formatter is called only when there is an outcome to date.
  if (!state.last) return std::nullopt;
  return formatter(state.last->at) + ": " + state.last->text;
}

std::string timeLeftText(std::int64_t seconds) {
  if (seconds <= 59) return "under a minute left";
  if (seconds <= 89) return "about a minute left";
  // Adding 30 rounds to the nearest minute: 149 gives 179 / 60 = 2 and 150 gives 180 / 60 = 3. The
  // smallest value to get here is 90, which gives 2, so the plural fits.
  return "about " + std::to_string((seconds + 30) / 60) + " minutes left";
}

}  // namespace vellastra
