/*
 * Builds SocketErrors through their factories and checks in one table that kind, code and text fit
 * together, then compares systemErrorText with the C library's text.
 */
#include "core/link/socket_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace vellastra {
namespace {

TEST(SocketError, CasesAndTexts) {
  struct Case {
    SocketError error;
    SocketError::Case kind;
    int code;
    std::string description;
  };
  // Cases without an errno expect code 0. The detail given to io is its whole description, while
  // connect puts its own words before it.
  const Case cases[] = {
      {SocketError::badAddress("logger.local"), SocketError::Case::badAddress, 0,
       "not an IPv4 address: logger.local"},
      {SocketError::connect(ECONNREFUSED, "Connection refused"), SocketError::Case::connect,
       ECONNREFUSED, "connect failed: Connection refused"},
      {SocketError::io(EBADF, "receive failed: Bad file descriptor"), SocketError::Case::io, EBADF,
       "receive failed: Bad file descriptor"},
      {SocketError::timeout(), SocketError::Case::timeout, 0, "timed out"},
      {SocketError::closed(), SocketError::Case::closed, 0, "the other side closed the connection"},
      {SocketError::cancelled(), SocketError::Case::cancelled, 0, "cancelled"},
      {SocketError::stopped(), SocketError::Case::stopped, 0, "stopped"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.code(), c.code);
    EXPECT_EQ(c.error.description(), c.description);
    EXPECT_STREQ(c.error.what(), c.description.c_str());
  }
  // detail() is the bare host, without the words that description() puts in front.
  EXPECT_EQ(SocketError::badAddress("::1").detail(), "::1");
}

TEST(SocketError, SystemTextIsTheLibraryText) {
  EXPECT_EQ(systemErrorText(ECONNREFUSED), std::strerror(ECONNREFUSED));
}

}  // namespace
}  // namespace vellastra
