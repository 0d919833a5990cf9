#pragma once

#include <exception>
#include <string>

#include "core/base/translation.h"
#include "core/link/link_config.h"

namespace vellastra {

// The one error with which talking to the logger fails. Carries a sentence for
// the user; the case gives a short code, advice and whether a retry may help.
// The bridge's JSON and the log read description() and advice(), which stay
// English; kartsync and the tray show shown() and shownAdvice().
class DeviceError : public std::exception {
 public:
  enum class Case { unreachable, stalled, dropped, unexpected, notFound, cancelled, nameTooLong };

  static DeviceError unreachable(Sentence message);
  static DeviceError stalled(Sentence message);
  static DeviceError dropped(Sentence message);
  static DeviceError unexpected(Sentence message);
  static DeviceError notFound(Sentence message);
  static DeviceError cancelled(Sentence message);
  // A session whose name the logger's file request cannot carry whole: it is
  // never asked for under a cut name.
  static DeviceError nameTooLong(Sentence message);

  Case kind() const;
  const std::string& description() const;  // the message in English
  std::string shown() const;               // the message in the user's language
  std::string code() const;                // also the "error" of the bridge's JSON errors
  std::string advice() const;              // reads Wording::diagnose each time
  std::string shownAdvice() const;         // the same in the user's language
  bool retryable() const;
  // Whether the failure concerns one file only (no such file, an empty one, a
  // name too long to ask for) rather than the link: a job that fetches several
  // files may go on with the next.
  bool concernsOneFile() const;
  // Whether the link to the logger failed: neither a stop that was asked for
  // nor a failure of one file.
  bool concernsTheLink() const;
  // The same error, marked as concerning one file only.
  DeviceError forOneFile() const;
  const char* what() const noexcept override;

 private:
  DeviceError(Case kind, Sentence message);
  std::string adviceIn(const char* (*language)(const char*)) const;

  Case kind_;
  Sentence message_;
  std::string english_;
  bool oneFile_ = false;
};

// The message of a cancelled use of the logger; the application words it for
// its mode at start-up (Wording::stopped).
inline const std::string& stoppedMessage = Wording::stopped;
// The same, in the user's language where it is shown.
inline Sentence stoppedSentence() { return {Wording::stopped.c_str(), {}}; }

}  // namespace vellastra
