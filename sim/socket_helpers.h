#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>

namespace vellastra::sim {

// Dotted-decimal IPv4 text ("localhost" is 127.0.0.1). Throws
// std::invalid_argument for anything else.
sockaddr_in ipv4Address(const std::string& host, std::uint16_t port);
// "127.0.0.1:2000".
std::string addressText(const sockaddr_in& address);

// Flags for send() that keep a vanished peer from raising SIGPIPE.
#ifdef MSG_NOSIGNAL
inline constexpr int sendFlags = MSG_NOSIGNAL;
#else
inline constexpr int sendFlags = 0;
#endif

}  // namespace vellastra::sim
