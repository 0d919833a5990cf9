/*
 * Checks the hang-up watch on a local socket pair, where closing one end plays the browser
 * leaving. Actions normally run on the hang-up queue's thread, so the tests poll an atomic counter
 * for what should happen and sleep 100 ms before checking that something did not.
 */
#include "core/bridge/hang_up_watch.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/base/eventually_testing.h"

namespace vellastra {
namespace {

using namespace std::chrono_literals;
using vellastra::testing::eventually;

// The bridge's side of a connection and the browser's.
class HangUpWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    bridge_ = TCPSocket(fds[0]);
    browser_ = fds[1];
  }
  void TearDown() override { closeBrowser(); }

  void closeBrowser() {
    if (browser_ >= 0) ::close(browser_);
    // Keeps TearDown from closing the same number again, which may belong to another descriptor by
    // then.
    browser_ = -1;
  }
  void browserSends(std::size_t count) {
    const std::string bytes(count, 'x');
    ASSERT_EQ(::send(browser_, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(count));
  }
  // Peeks, so the check takes no byte away from the watch.
  bool bridgeHasBytes() const {
    char byte;
    return ::recv(bridge_.fd(), &byte, 1, MSG_DONTWAIT | MSG_PEEK) > 0;
  }
  std::function<void()> counting() {
    return [this] { ++actions_; };
  }

  TCPSocket bridge_{-1};
  int browser_ = -1;
  std::atomic<int> actions_{0};
};

TEST_F(HangUpWatchTest, TheBrowserClosingRunsTheActionOnce) {
  HangUpWatch watch(bridge_);
  watch.setAction(counting());
  closeBrowser();
  EXPECT_TRUE(eventually([&] { return actions_ == 1; }));
  EXPECT_TRUE(watch.stop());
  EXPECT_TRUE(watch.stop());
  EXPECT_EQ(actions_, 1);
}

TEST_F(HangUpWatchTest, BytesFromTheBrowserAreDiscardedAndTheWatchGoesOn) {
  HangUpWatch watch(bridge_);
  watch.setAction(counting());
  // 102400 bytes take at least 200 reads of 512, while a turn has 64, so the drain must post
  // itself again several times.
  browserSends(100 * 1024);  // more than one turn's worth of reads
  EXPECT_TRUE(eventually([&] { return !bridgeHasBytes(); }));
  EXPECT_EQ(actions_, 0);
  browserSends(10);
  closeBrowser();
  EXPECT_TRUE(eventually([&] { return actions_ == 1; }));
  EXPECT_TRUE(watch.stop());
}

TEST_F(HangUpWatchTest, AnActionSetAfterTheBrowserWentRunsAtOnceOnTheCaller) {
  HangUpWatch watch(bridge_);
  closeBrowser();
  std::this_thread::sleep_for(100ms);  // let the event arrive with no action set
  std::thread::id ranOn;
  // The event found no action but left the browser marked gone, so setAction() runs this one
  // itself, before it returns.
  watch.setAction([&] { ranOn = std::this_thread::get_id(); });
  EXPECT_TRUE(eventually([&] { return ranOn != std::thread::id(); }));
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_TRUE(watch.stop());
}

TEST_F(HangUpWatchTest, AClearedOrLateActionNeverRuns) {
  HangUpWatch watch(bridge_);
  watch.setAction(counting());
  watch.setAction(nullptr);
  closeBrowser();
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(watch.stop());
  // Dropped although the browser has gone, because setAction() checks for a stopped watch first.
  watch.setAction(counting());
  EXPECT_EQ(actions_, 0);
}

TEST_F(HangUpWatchTest, AStoppedWatchIgnoresTheBrowser) {
  HangUpWatch watch(bridge_);
  watch.setAction(counting());
  EXPECT_FALSE(watch.stop());
  watch.setAction(counting());
  closeBrowser();
  std::this_thread::sleep_for(100ms);
  // The answer was settled by the first stop(), so the later close does not change it.
  EXPECT_FALSE(watch.stop());
  EXPECT_EQ(actions_, 0);
}

TEST_F(HangUpWatchTest, AWatchDroppedWithoutStoppingLeavesTheConnectionAlone) {
  {
    // Leaving the scope posts a cancel without waiting for it; the source then closes its own
    // duplicate of the descriptor.
    HangUpWatch watch(bridge_);
    watch.setAction(counting());
  }
  closeBrowser();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(actions_, 0);
  char byte;
  EXPECT_EQ(::recv(bridge_.fd(), &byte, 1, MSG_DONTWAIT),
            0);  // still open, and the close is unread
}

}  // namespace
}  // namespace vellastra
