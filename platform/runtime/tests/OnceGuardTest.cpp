/*
 * Checks that OnceGuard runs its block once across eight racing threads, and that run() returns
 * only after that block has finished.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/runtime/OnceGuard.h"

namespace {

TEST(OnceGuardTest, BlockRunsOnceAndLateCallersWaitForIt) {
  platform::OnceGuard guard;
  std::atomic<int> runs{0};
  std::atomic<int> sawFinished{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      guard.run([&] {
        std::this_thread::yield();
        ++runs;
      });
      // Counts callers that saw the finished block on return.
      if (runs == 1) ++sawFinished;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(sawFinished, 8);
}

}  // namespace
