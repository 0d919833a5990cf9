/*
 * Turns the events of a download into console output: a status line redrawn in place on a
 * terminal, notes elsewhere. begin opens the view, progress and reconnecting update it, and end
 * drops it; outside that span progress does nothing, while a retry is still shown, without a name.
 * The public calls take lock_ and the private helpers rely on it being held, so a helper that
 * locked again would deadlock.
 */
#include "cli/download_reporter.h"

#include <algorithm>
#include <cmath>

#include "core/base/clock.h"
#include "core/base/text.h"
#include "core/base/translation.h"

namespace vellastra {
namespace {

// The status line is redrawn at most this often, whatever the chunk rate.
constexpr double redrawPeriod = 0.1;

// Rounds down, so 999 of 1000 gives 99, and 100 means that the whole size has arrived. An unknown
// total gives 0.
int percentOf(std::int64_t held, std::int64_t total) {
  if (total <= 0) return 0;
  return static_cast<int>(std::clamp<std::int64_t>(held * 100 / total, 0, 100));
}

std::string minutesAndSeconds(std::int64_t seconds) {
  seconds = std::max<std::int64_t>(seconds, 0);  // more arrived than announced
  // Minutes are not carried into hours: 1468 gives 24:28 and 3600 gives 60:00.
  const std::int64_t s = seconds % 60;
  return std::to_string(seconds / 60) + ":" + (s < 10 ? "0" : "") + std::to_string(s);
}

std::string sizeText(std::int64_t held, std::int64_t total) {
  if (total <= 0) return shownBytes(held);
  return fillIn(tr("{1} of {2}"), {shownBytes(held), shownBytes(total)});
}

// Whole seconds as such ("2 s"), others to a tenth ("0.5 s").
std::string secondsText(double seconds) {
  // Comparing with the nearest whole number keeps 1.96 and 2.04 from showing as "2.0": both lie
  // within 0.05 of 2 and give "2 s".
  const double whole = std::round(seconds);
  return fillIn(tr("{1} s"), {std::abs(seconds - whole) < 0.05 ? formatFixed(whole, 0)
                                                               : shownDecimal(seconds, 1)});
}

}  // namespace

std::string reconnectText(const BackOff& backOff) {
  return fillIn(tr("reconnecting, attempt {1} of {2}, in {3}"),
                {std::to_string(backOff.attempt), std::to_string(backOff.attempts),
                 secondsText(backOff.seconds)});
}

std::string statusText(const DownloadView& view) {
  std::string text = view.name + "  " + sizeText(view.held, view.total);
  if (view.total > 0) text += "  " + std::to_string(percentOf(view.held, view.total)) + "%";
  if (view.reconnecting) return text + "  " + reconnectText(*view.reconnecting);
  if (view.rate) {
    text += "  " + fillIn(tr("{1}/s"), {shownBytes(static_cast<std::int64_t>(*view.rate))});
    if (view.secondsLeft) {
      text += "  " + fillIn(tr("{1} left"), {minutesAndSeconds(*view.secondsLeft)});
    }
  }
  return text;
}

DownloadReporter::DownloadReporter(Console& console, std::function<Clock::time_point()> now)
    : console_(console), now_(std::move(now)) {}

void DownloadReporter::begin(const SessionInfo& info) {
  std::lock_guard guard(lock_);
  view_ = DownloadView{info.name, 0, info.bytes.value_or(0), {}, {}, {}};
  meter_.update(std::nullopt, now_());
  drawnAt_.reset();
  quartersShown_ = 0;
  if (console_.terminal()) {
    drawStatus();
  } else {
    console_.note(info.bytes
                      ? fillIn(tr("downloading {1} ({2})"), {info.name, shownBytes(*info.bytes)})
                      : fillIn(tr("downloading {1}"), {info.name}));
  }
}

void DownloadReporter::progress(std::int64_t held, std::int64_t total) {
  std::lock_guard guard(lock_);
  if (!view_) return;
  const Clock::time_point now = now_();
  view_->held = held;
  view_->total = total;
  // Arriving bytes end the wait; left set, this would make statusText go on showing the retry
  // instead of the rate.
  view_->reconnecting.reset();
  view_->secondsLeft = meter_.update(TransferProgress{view_->name, held, total}, now);
  view_->rate = meter_.rate();
  if (!console_.terminal()) return reportQuarter(held, total);
  // Between redraws the view still takes in the figures, so the next line drawn is current. The
  // last chunk is drawn even when not due, or the line could stop short of 100%.
  const bool due = !drawnAt_ || secondsSince(*drawnAt_, now) >= redrawPeriod;
  if (due || held == total) drawStatus();
}

void DownloadReporter::reconnecting(const BackOff& backOff) {
  std::lock_guard guard(lock_);
  if (!view_) {
    if (console_.terminal()) {
      console_.status(reconnectText(backOff));
    } else {
      console_.note(reconnectText(backOff));
    }
    return;
  }
  view_->reconnecting = backOff;
  // The transfer that follows may restart from 0 or resume; measure it afresh.
  meter_.update(std::nullopt, now_());
  if (console_.terminal()) {
    drawStatus();
  } else {
    console_.note(view_->name + ": " + reconnectText(backOff));
  }
}

void DownloadReporter::end() {
  std::lock_guard guard(lock_);
  if (view_ && console_.terminal()) console_.clearStatus();
  view_.reset();
}

void DownloadReporter::drawStatus() {
  drawnAt_ = now_();
  console_.status(statusText(*view_));
}

void DownloadReporter::reportQuarter(std::int64_t held, std::int64_t total) {
  if (total <= 0) return;
  // 700 of 1000 is 70%, which gives quarter 2: a line headed 50% with the true sizes. A jump over
  // several quarters writes only the highest. quartersShown_ outlasts a retry, so a transfer that
  // restarts from 0 repeats no line.
  const int quarter = percentOf(held, total) / 25;
  // The whole file needs no line: the saved line follows.
  if (quarter <= quartersShown_ || quarter >= 4) return;
  quartersShown_ = quarter;
  console_.note(view_->name + ": " + std::to_string(quarter * 25) + "% (" + sizeText(held, total) +
                ")");
}

}  // namespace vellastra
