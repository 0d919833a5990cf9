#pragma once

#include <exception>
#include <string>

#include "core/link/link_config.h"

namespace vellastra {

// The one error with which talking to the logger fails. Carries a sentence for
// the user; the case gives a short code, advice and whether a retry may help.
class DeviceError : public std::exception {
 public:
  enum class Case { unreachable, stalled, dropped, unexpected, notFound, cancelled };

  static DeviceError unreachable(std::string message);
  static DeviceError stalled(std::string message);
  static DeviceError dropped(std::string message);
  static DeviceError unexpected(std::string message);
  static DeviceError notFound(std::string message);
  static DeviceError cancelled(std::string message);

  Case kind() const;
  const std::string& description() const;  // the message, unchanged
  std::string code() const;                // also the "error" of the bridge's JSON errors
  std::string advice() const;              // reads Wording::diagnose each time
  bool retryable() const;
  const char* what() const noexcept override;

 private:
  DeviceError(Case kind, std::string message);

  Case kind_;
  std::string message_;
};

// The message of a cancelled use of the logger; the application words it for
// its mode at start-up (Wording::stopped).
inline const std::string& stoppedMessage = Wording::stopped;

}  // namespace vellastra
