// Every bridge reply that the end-to-end tests of this process received, held
// against clients/bridge-client/bridge-api.yaml once they have all run: a reply the description
// does not allow fails the run. The check is e2e/browser/reply_check.js, run
// with node; builds without the node tests (the sanitizer presets) leave it
// out, and without the npm packages the run fails, saying so.

#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "e2e/child_process_testing.h"
#include "e2e/e2e_testing.h"

namespace vellastra::testing {
namespace {

class ReplyContractCheck : public ::testing::Environment {
 public:
  void TearDown() override {
    std::vector<RecordedExchange> recorded;
    {
      std::lock_guard hold(recordedExchangesLock());
      recorded = recordedExchanges();
    }
    if (recorded.empty()) return;
#if defined(VELLASTRA_NODE_PATH) && defined(VELLASTRA_REPLY_CHECK)
    ScratchFolder folder("replies");
    for (std::size_t i = 0; i < recorded.size(); ++i) {
      const std::string stem = (folder.path() / std::to_string(i)).string();
      std::ofstream(stem + ".request", std::ios::binary) << recorded[i].request;
      std::ofstream(stem + ".reply", std::ios::binary) << recorded[i].reply;
    }
    ChildProcess check(
        {VELLASTRA_NODE_PATH, "--no-deprecation", VELLASTRA_REPLY_CHECK, folder.path().string()});
    while (check.readLine(soon)) {
    }
    const std::optional<int> status = check.wait(soon);
    const int code = status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    EXPECT_EQ(code, 0) << "bridge replies that its description does not allow:\n"
                       << check.transcript();
#endif
  }
};

[[maybe_unused]] ::testing::Environment* const registered =
    ::testing::AddGlobalTestEnvironment(new ReplyContractCheck);

}  // namespace
}  // namespace vellastra::testing
