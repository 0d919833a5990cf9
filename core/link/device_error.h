#pragma once

#include <exception>
#include <string>

#include "core/link/link_config.h"

namespace vellastra {

// The one error with which talking to the logger fails. Carries a sentence for
// the user; the case gives a short code, advice and whether a retry may help.
class DeviceError : public std::exception {
 public:
  enum class Case { unreachable, stalled, dropped, unexpected, notFound, cancelled, nameTooLong };

  static DeviceError unreachable(std::string message);
  static DeviceError stalled(std::string message);
  static DeviceError dropped(std::string message);
  static DeviceError unexpected(std::string message);
  static DeviceError notFound(std::string message);
  static DeviceError cancelled(std::string message);
  // A session whose name the logger's file request cannot carry whole: it is
  // never asked for under a cut name.
  static DeviceError nameTooLong(std::string message);

  Case kind() const;
  const std::string& description() const;  // the message, unchanged
  std::string code() const;                // also the "error" of the bridge's JSON errors
  std::string advice() const;              // reads Wording::diagnose each time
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
  DeviceError(Case kind, std::string message);

  Case kind_;
  std::string message_;
  bool oneFile_ = false;
};

// The message of a cancelled use of the logger; the application words it for
// its mode at start-up (Wording::stopped).
inline const std::string& stoppedMessage = Wording::stopped;

}  // namespace vellastra
