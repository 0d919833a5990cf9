/*
 * Builds the link layer's exceptions, each with a kind, an errno value and a readable description.
 * The named factories are the way in: they pick the kind, supply the detail and pass 0 as the code
 * where no system error is involved. The description is composed once, at construction, and the
 * accessors just return what was stored.
 */
#include "core/link/socket_error.h"

#include <string.h>

#include <utility>

namespace vellastra {

namespace {

std::string describe(SocketError::Case kind, const std::string& detail) {
  switch (kind) {
    case SocketError::Case::badAddress: return "not an IPv4 address: " + detail;
    case SocketError::Case::connect: return "connect failed: " + detail;
    // No prefix is added here because system() has already put one, such as "send failed: ", into
    // the detail.
    case SocketError::Case::io: return detail;
    case SocketError::Case::timeout: return "timed out";
    case SocketError::Case::closed: return "the other side closed the connection";
    case SocketError::Case::cancelled: return "cancelled";
    case SocketError::Case::stopped: return "stopped";
  }
  return detail;
}

}  // namespace

// The description is made from the member detail_, as the parameter has been moved from by then;
// detail_ must therefore stay declared before description_.
SocketError::SocketError(Case kind, int code, std::string detail)
    : kind_(kind),
      code_(code),
      detail_(std::move(detail)),
      description_(describe(kind_, detail_)) {}

SocketError SocketError::badAddress(std::string host) {
  return {Case::badAddress, 0, std::move(host)};
}
SocketError SocketError::connect(int code, std::string detail) {
  return {Case::connect, code, std::move(detail)};
}
SocketError SocketError::connect(int code) { return connect(code, systemErrorText(code)); }
SocketError SocketError::io(int code, std::string detail) {
  return {Case::io, code, std::move(detail)};
}
SocketError SocketError::system(int code, std::string_view prefix) {
  return io(code, std::string(prefix) + systemErrorText(code));
}
SocketError SocketError::timeout() { return {Case::timeout, 0, {}}; }
SocketError SocketError::closed() { return {Case::closed, 0, {}}; }
SocketError SocketError::cancelled() { return {Case::cancelled, 0, {}}; }
SocketError SocketError::stopped() { return {Case::stopped, 0, {}}; }

SocketError::Case SocketError::kind() const { return kind_; }
int SocketError::code() const { return code_; }
const std::string& SocketError::detail() const { return detail_; }
std::string SocketError::description() const { return description_; }
// The pointer stays valid as long as this exception object does.
const char* SocketError::what() const noexcept { return description_.c_str(); }

std::string systemErrorText(int code) {
  // Returning a std::string copies the text before `buffer` goes away.
  char buffer[256];
  // The GNU strerror_r returns the text, which need not be in `buffer`.
  return ::strerror_r(code, buffer, sizeof buffer);
}

}  // namespace vellastra
