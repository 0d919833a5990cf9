/*
 * Turns a failure of the logger into what callers act on: a stored sentence for the user, plus a
 * code, advice and retry hints worked out from the case on each call. The private constructor
 * leaves the named factories as the way to make an error from scratch. One flag, set on copies
 * made by forOneFile(), narrows a failure to a single file without touching its case or message.
 */
#include "core/link/device_error.h"

#include <utility>

#include "core/base/platform_words.h"
#include "core/link/link_config.h"

namespace vellastra {

namespace {

// A constant will do here: unlike the advice that names the diagnose command, this text holds no
// wording that the application may change at start-up.
const std::string quietWifiAdvice =
    "The MyChron's Wi-Fi stopped answering, which it sometimes does. Switch the logger off and "
    "on, rejoin its Wi-Fi, and try again.";

}  // namespace

DeviceError::DeviceError(Case kind, std::string message)
    : kind_(kind), message_(std::move(message)) {}

DeviceError DeviceError::unreachable(std::string message) {
  return {Case::unreachable, std::move(message)};
}
DeviceError DeviceError::stalled(std::string message) {
  return {Case::stalled, std::move(message)};
}
DeviceError DeviceError::dropped(std::string message) {
  return {Case::dropped, std::move(message)};
}
DeviceError DeviceError::unexpected(std::string message) {
  return {Case::unexpected, std::move(message)};
}
DeviceError DeviceError::notFound(std::string message) {
  return {Case::notFound, std::move(message)};
}
DeviceError DeviceError::cancelled(std::string message) {
  return {Case::cancelled, std::move(message)};
}
DeviceError DeviceError::nameTooLong(std::string message) {
  return {Case::nameTooLong, std::move(message)};
}

DeviceError::Case DeviceError::kind() const { return kind_; }

const std::string& DeviceError::description() const { return message_; }

const char* DeviceError::what() const noexcept { return message_.c_str(); }

// The switch has no default label, so a compiler that warns about unhandled enumerators can point
// at a newly added case. The return after it is reached only by a value outside the enumeration.
std::string DeviceError::code() const {
  switch (kind_) {
    case Case::unreachable: return "unreachable";
    case Case::stalled: return "stalled";
    case Case::dropped: return "dropped";
    case Case::unexpected: return "unexpected-reply";
    case Case::notFound: return "not-found";
    case Case::cancelled: return "cancelled";
    case Case::nameTooLong: return "name-too-long";
  }
  return "unexpected-reply";
}

std::string DeviceError::advice() const {
  switch (kind_) {
    case Case::unreachable:
      // The explicit std::string makes the first + join text; the pieces after it are then
      // appended to that string.
      return "Check " + std::string(platformWords().thisComputer) +
             " is joined to the MyChron's Wi-Fi (AiM-MYC5- and its serial number "
             "on a MyChron 5), that the logger is on with Menu > Wi-Fi set to AUTO or ON, and "
             "that Race Studio is closed on every computer: the MyChron accepts one connection "
             "at a time. Then try again. For a step-by-step check, " +
             Wording::diagnose + ".";
    case Case::stalled:
    case Case::dropped: return quietWifiAdvice;
    case Case::unexpected:
      return "The MyChron answered in a way this helper does not recognise. At the car, " +
             Wording::diagnose +
             " and send the report it saves; it shows exactly what the logger said.";
    case Case::notFound:
      return "List the sessions again; the logger may have been cleared or renumbered.";
    case Case::cancelled: return "Choose the session again when you want it.";
    case Case::nameTooLong:
      return "The session's name is too long for the MyChron's file request, so this helper "
             "cannot ask for it. Copy it with Race Studio instead.";
  }
  return {};
}

// Goes by the case alone: an unexpected reply marked with forOneFile() still counts as worth a
// retry.
bool DeviceError::retryable() const {
  return kind_ != Case::notFound && kind_ != Case::cancelled && kind_ != Case::nameTooLong;
}

// An unexpected reply concerns the link, but the same error after forOneFile() does not.
bool DeviceError::concernsTheLink() const { return kind_ != Case::cancelled && !concernsOneFile(); }

// Two cases are about one file by nature; for the others the flag decides.
bool DeviceError::concernsOneFile() const {
  return oneFile_ || kind_ == Case::notFound || kind_ == Case::nameTooLong;
}

// Works on a copy, so the caller's error keeps its own flag and can still be reported as a link
// failure.
DeviceError DeviceError::forOneFile() const {
  DeviceError marked = *this;
  marked.oneFile_ = true;
  return marked;
}

}  // namespace vellastra
