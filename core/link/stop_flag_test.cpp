#include "core/link/stop_flag.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace vellastra {
namespace {

TEST(StopFlag, SetFromAnotherThreadStaysSet) {
  auto flag = std::make_shared<StopFlag>();
  EXPECT_FALSE(flag->isSet());
  std::thread setter([flag] { flag->set(); });
  while (!flag->isSet()) std::this_thread::yield();
  setter.join();
  flag->set();
  EXPECT_TRUE(flag->isSet());
}

}  // namespace
}  // namespace vellastra
