/*
 * Turns each failed exchange with the logger into an exception that holds its case and its
 * message. The constructor is private, so errors start in the named factories, and the case they
 * fix decides the code, the advice and the answers about retrying. Both forms of the advice come
 * from one switch that is handed a language function, so English and translated advice cannot
 * drift apart.
 */
#include "core/link/device_error.h"

#include <utility>

#include "core/base/platform_words.h"
#include "core/link/link_config.h"

namespace vellastra {

namespace {

// Shared by the stalled and dropped cases. It stays English here and is translated only when
// adviceIn passes it through its language function.
constexpr const char* quietWifiAdvice = marked(
    "The MyChron's Wi-Fi stopped answering, which it sometimes does. Switch the logger off "
    "and on, rejoin its Wi-Fi, and try again.");

// The identity counterpart of tr, with the same signature, so that adviceIn can produce the
// English text.
const char* asWritten(const char* english) { return english; }

}  // namespace

// english_ is read from message_, not from the parameter, which has been moved from by then. This
// relies on message_ being declared before english_ in the class.
DeviceError::DeviceError(Case kind, Sentence message)
    : kind_(kind), message_(std::move(message)), english_(message_.english()) {}

DeviceError DeviceError::unreachable(Sentence message) {
  return {Case::unreachable, std::move(message)};
}
DeviceError DeviceError::stalled(Sentence message) { return {Case::stalled, std::move(message)}; }
DeviceError DeviceError::dropped(Sentence message) { return {Case::dropped, std::move(message)}; }
DeviceError DeviceError::unexpected(Sentence message) {
  return {Case::unexpected, std::move(message)};
}
DeviceError DeviceError::notFound(Sentence message) { return {Case::notFound, std::move(message)}; }
DeviceError DeviceError::cancelled(Sentence message) {
  return {Case::cancelled, std::move(message)};
}
DeviceError DeviceError::nameTooLong(Sentence message) {
  return {Case::nameTooLong, std::move(message)};
}

DeviceError::Case DeviceError::kind() const { return kind_; }

const std::string& DeviceError::description() const { return english_; }

std::string DeviceError::shown() const { return message_.shown(); }

// The pointer lives as long as this object, because it points into a member and not into a
// temporary.
const char* DeviceError::what() const noexcept { return english_.c_str(); }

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
  // Reached only if kind_ holds a value outside the enum.
  return "unexpected-reply";
}

std::string DeviceError::advice() const { return adviceIn(asWritten); }

std::string DeviceError::shownAdvice() const { return adviceIn(tr); }

// Wording::diagnose and the platform's words are marked English texts too,
// so they go into the advice in the same language as its sentence.
std::string DeviceError::adviceIn(const char* (*language)(const char*)) const {
  const char* diagnose = language(Wording::diagnose.c_str());
  switch (kind_) {
    case Case::unreachable:
      // The list fills the placeholders by position: {1} is the computer's name in this sentence,
      // {2} the diagnose wording.
      return fillIn(
          language(marked(
              "Check {1} is joined to the MyChron's Wi-Fi (AiM-MYC5- and its serial number on a "
              "MyChron 5), that the logger is on with Menu > Wi-Fi set to AUTO or ON, and that "
              "Race Studio is closed on every computer: the MyChron accepts one connection at a "
              "time. Then try again. For a step-by-step check, {2}.")),
          {language(platformWords().thisComputer.data()), diagnose});
    case Case::stalled:
    case Case::dropped: return language(quietWifiAdvice);
    case Case::unexpected:
      return fillIn(language(marked("The MyChron answered in a way this helper does not "
                                    "recognise. At the car, {1} and send the report it saves; it "
                                    "shows exactly what the logger said.")),
                    {diagnose});
    case Case::notFound:
      return language(
          marked("List the sessions again; the logger may have been cleared or renumbered."));
    case Case::cancelled: return language(marked("Choose the session again when you want it."));
    case Case::nameTooLong:
      return language(
          marked("The session's name is too long for the MyChron's file request, so "
                 "this helper cannot ask for it. Copy it with Race Studio instead."));
  }
  return {};
}

// The one-file mark plays no part here: a dropped error stays retryable after forOneFile().
bool DeviceError::retryable() const {
  return kind_ != Case::notFound && kind_ != Case::cancelled && kind_ != Case::nameTooLong;
}

// An unmarked cancelled error is neither a link failure nor a one-file failure, so the two
// predicates are not opposites.
bool DeviceError::concernsTheLink() const { return kind_ != Case::cancelled && !concernsOneFile(); }

bool DeviceError::concernsOneFile() const {
  return oneFile_ || kind_ == Case::notFound || kind_ == Case::nameTooLong;
}

// Marks a copy and leaves this error as it was. For example, a stalled error concerns the link,
// while its marked copy concerns one file, with the same code and advice.
DeviceError DeviceError::forOneFile() const {
  DeviceError marked = *this;
  marked.oneFile_ = true;
  return marked;
}

}  // namespace vellastra
