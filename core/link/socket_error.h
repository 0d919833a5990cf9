#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace vellastra {

// A failure of the socket layer. Its texts are embedded in the messages of the
// layers above.
class SocketError : public std::exception {
 public:
  enum class Case { badAddress, connect, io, timeout, closed, cancelled, stopped };

  static SocketError badAddress(std::string host);
  static SocketError connect(int code, std::string detail);
  // connect, with the system's text for errno `code`.
  static SocketError connect(int code);
  static SocketError io(int code, std::string detail);
  // io, with `prefix` and the system's text for errno `code` as detail.
  static SocketError system(int code, std::string_view prefix = {});
  static SocketError timeout();
  static SocketError closed();
  // The logger's keepalive went silent during a watched receive.
  static SocketError cancelled();
  // The shared stop flag was set during a watched receive.
  static SocketError stopped();

  Case kind() const;
  int code() const;  // errno for connect and io, else 0
  const std::string& detail()
      const;  // the system's text for connect and io, the host for badAddress
  std::string description() const;
  const char* what() const noexcept override;

 private:
  SocketError(Case kind, int code, std::string detail);

  Case kind_;
  int code_;
  std::string detail_;
  std::string description_;
};

// The system's text for an error number (thread-safe).
std::string systemErrorText(int code);

}  // namespace vellastra
