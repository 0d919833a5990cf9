/*
 * Turns a LinkState into the wording a user sees: a title, an optional hint, a badge and a line
 * about the last outcome. LinkPhase values come from its named functions, each filling just the
 * payload its case uses and leaving the rest empty. The wording functions keep no state and mostly
 * choose by the phase's kind. Templates go through tr() before fillIn() puts the values in, so the
 * text being translated still holds its placeholders.
 */
#include "app/link_state.h"

#include <algorithm>

#include "core/base/platform_words.h"
#include "core/base/text.h"
#include "core/base/translation.h"
#include "core/link/link_config.h"

namespace vellastra {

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

// The division truncates, so 199 of 200 gives 99, not 100. Receiving more than was announced, such
// as 250 of 200, gives 125 and is cut to 100.
std::int64_t percentage(std::int64_t received, std::int64_t total) {
  if (total <= 0) return 0;
  return std::min<std::int64_t>(received * 100 / total, 100);
}

std::int64_t percentage(const TransferProgress& transfer) {
  return percentage(transfer.received, transfer.total);
}

std::string title(const LinkState& state) {
  // Checked before the phase, so a download being stopped no longer shows its percentage here.
  // badge() does not look at this flag.
  if (state.stopping) return tr("Stopping…");
  const LinkPhase& phase = state.phase;
  switch (phase.kind()) {
    case LinkPhase::Case::bridgeFailed:
      return fillIn(tr("Could not start the link for {1}"), {siteHost});
    case LinkPhase::Case::silent: return tr("No MyChron answering");
    case LinkPhase::Case::found: return fillIn(tr("MyChron found at {1}"), {phase.text()});
    case LinkPhase::Case::downloading:
      return fillIn(tr("Downloading {1}: {2}%"),
                    {phase.transfer().name, std::to_string(percentage(phase.transfer()))});
    case LinkPhase::Case::starting: return tr("Starting…");
    case LinkPhase::Case::waiting: return tr("Waiting for a MyChron");
    case LinkPhase::Case::working: return tr("Talking to the MyChron…");
  }
  return {};
}

std::optional<std::string> hint(const LinkState& state) {
  if (state.stopping) return tr("The MyChron lets go at the end of the piece it is sending.");
  const LinkPhase& phase = state.phase;
  switch (phase.kind()) {
    // The title names only the host; the reason for the failure is shown here.
    case LinkPhase::Case::bridgeFailed: return phase.text();
    case LinkPhase::Case::silent:
      return fillIn(tr("{1} is on {2}, but nothing answers there as a MyChron. Check the logger is "
                       "on with Menu > Wi-Fi set to AUTO or ON, and that Race Studio is closed: "
                       "the MyChron takes one connection at a time."),
                    {tr(platformWords().thisComputerStart.data()), phase.text()});
    case LinkPhase::Case::found:
      return fillIn(tr("On {1}, choose Download from MyChron (WiFi), or save new sessions here."),
                    {siteHost});
    case LinkPhase::Case::downloading: {
      const std::string amounts = fillIn(tr("{1} of {2}"), {shownBytes(phase.transfer().received),
                                                            shownBytes(phase.transfer().total)});
      // Tests for presence, not for zero: an estimate of 0 still adds "under a minute left", and
      // without an estimate the amounts stand alone.
      if (!state.secondsLeft) return amounts;
      return fillIn(tr("{1}, {2}"), {amounts, timeLeftText(*state.secondsLeft)});
    }
    case LinkPhase::Case::waiting:
      return tr("Join the MyChron's Wi-Fi (AiM-MYC5- and its serial number) to download.");
    case LinkPhase::Case::starting:
    case LinkPhase::Case::working: return std::nullopt;
  }
  return std::nullopt;
}

std::string badge(const LinkState& state) {
  const LinkPhase& phase = state.phase;
  if (phase.kind() == LinkPhase::Case::bridgeFailed) return "!";
  // Without a known size percentage() would return 0, so the badge stays empty instead of showing
  // a 0% that means nothing.
  if (phase.kind() == LinkPhase::Case::downloading && phase.transfer().total > 0) {
    return std::to_string(percentage(phase.transfer())) + "%";
  }
  return {};
}

std::optional<std::string> lastLine(const LinkState& state, const TimeFormatter& formatter) {
  if (!state.last) return std::nullopt;
  return fillIn(tr("{1}: {2}"), {formatter(state.last->at), state.last->text});
}

std::string timeLeftText(std::int64_t seconds) {
  // Also takes zero and the negative estimates that RateMeter gives when more arrived than
  // announced.
  if (seconds <= 59) return tr("under a minute left");
  if (seconds <= 89) return tr("about a minute left");
  // Rounds to the nearest minute: 90 gives 120 / 60 = 2, 149 still gives 2 and 150 gives 3.
  // Smaller values returned above, so the count is at least 2 here.
  const std::int64_t minutes = (seconds + 30) / 60;
  return fillIn(
      trn("about {1} minute left", "about {1} minutes left", static_cast<std::uint64_t>(minutes)),
      {std::to_string(minutes)});
}

}  // namespace vellastra
