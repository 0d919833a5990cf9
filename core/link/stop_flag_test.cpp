#include "core/link/stop_flag.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <memory>
#include <thread>

namespace vellastra {
namespace {

TEST(StopFlag, SetFromAnotherThreadStaysSet) {
  auto flag = std::make_shared<StopFlag>();
  EXPECT_FALSE(flag->isSet());
  std::thread setter([flag] { flag->set(); });
  // A set() that does not take would leave an unbounded wait spinning; this
  // one has a bound and fails when it passes it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!flag->isSet() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  setter.join();
  ASSERT_TRUE(flag->isSet()) << "set() from another thread was not seen within 5 s";
  flag->set();
  EXPECT_TRUE(flag->isSet());
}

// Waits that poll the wake descriptor end the moment the flag is set.
TEST(StopFlag, ItsWakeDescriptorBecomesReadableWhenSet) {
  StopFlag flag;
  ASSERT_GE(flag.wakeFd(), 0);
  pollfd entry{flag.wakeFd(), POLLIN, 0};
  EXPECT_EQ(::poll(&entry, 1, 0), 0);
  flag.set();
  EXPECT_EQ(::poll(&entry, 1, 0), 1);
  flag.set();
  EXPECT_EQ(::poll(&entry, 1, 0), 1) << "and stays so";
}

}  // namespace
}  // namespace vellastra
