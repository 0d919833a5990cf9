/*
 * Checks how ReplyBuffers shares, counts and refuses bytes, with a bound of 100 that small buffers
 * can reach. Bytes count as held while somebody owns their buffer, so the tests keep the returned
 * pointers on purpose and drop them where room should appear.
 */
#include "core/bridge/reply_buffers.h"

#include <gtest/gtest.h>

#include <vector>

namespace vellastra {
namespace {

TEST(ReplyBuffersTest, OneSessionsRepliesShareTheirBytes) {
  ReplyBuffers buffers(100);
  const auto first = buffers.hold("a_0001.xrz", Bytes(40, 1));
  const auto second = buffers.hold("a_0001.xrz", Bytes(40, 1));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->get(), second->get());
  EXPECT_EQ(buffers.heldBytes(), 40);
  // The same name with other bytes (the session changed on the logger) is a
  // buffer of its own.
  const auto changed = buffers.hold("a_0001.xrz", Bytes(40, 2));
  ASSERT_TRUE(changed);
  EXPECT_NE(changed->get(), first->get());
  // Both versions are alive, so both count: 40 + 40.
  EXPECT_EQ(buffers.heldBytes(), 80);
}

TEST(ReplyBuffersTest, TheBoundRefusesNewBytesUntilHeldOnesGo) {
  ReplyBuffers buffers(100);
  EXPECT_TRUE(buffers.admits("a_0001.xrz", 500)) << "nothing held: any one session fits";
  std::optional<ReplyBuffers::Buffer> large = buffers.hold("a_0001.xrz", Bytes(500, 1));
  ASSERT_TRUE(large);
  EXPECT_FALSE(buffers.admits("a_0002.xrz", 1));
  EXPECT_FALSE(buffers.hold("a_0002.xrz", Bytes(1, 2)));
  EXPECT_TRUE(buffers.admits("a_0001.xrz", 500)) << "it would share the held one";
  // The pointer returned here goes at the end of the statement, but large still owns the same
  // buffer.
  EXPECT_TRUE(buffers.hold("a_0001.xrz", Bytes(500, 1)));
  large.reset();
  EXPECT_EQ(buffers.heldBytes(), 0);

  std::vector<ReplyBuffers::Buffer> held;
  for (const char* name : {"a_0001.xrz", "a_0002.xrz"})
    held.push_back(*buffers.hold(name, Bytes(50, 3)));
  EXPECT_EQ(buffers.heldBytes(), 100);
  EXPECT_FALSE(buffers.hold("a_0003.xrz", Bytes(1, 3))) << "exactly at the bound";
  // Gives back the 50 bytes of a_0002.xrz; the next 50 then fill the bound exactly, which is
  // allowed.
  held.pop_back();
  EXPECT_TRUE(buffers.hold("a_0003.xrz", Bytes(50, 3)));
}

TEST(ReplyBuffersTest, BuffersMayOutliveTheirKeeper) {
  ReplyBuffers::Buffer buffer;
  {
    ReplyBuffers buffers(100);
    // The buffer's deleter owns a share of the keeper's state, so that state survives the closing
    // brace.
    buffer = buffers.hold("a_0001.xrz", Bytes(10, 1)).value();
  }
  ASSERT_TRUE(buffer);
  EXPECT_EQ(buffer->size(), 10u);
  buffer.reset();  // gives its bytes back to a keeper that has gone
}

}  // namespace
}  // namespace vellastra
