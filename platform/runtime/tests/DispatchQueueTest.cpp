#include <gtest/gtest.h>
#include <sysexits.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/VirtualClock.h"

using namespace std::chrono_literals;

namespace {

TEST(DispatchQueueTest, RunsBlocksSeriallyInOrderOnItsOwnThread) {
  auto queue = platform::DispatchQueue::create("service.connection");
  std::vector<int> order;
  std::atomic<int> concurrent{0};
  bool overlapped = false;
  for (int i = 0; i < 100; ++i) {
    queue->async([&, i] {
      if (++concurrent > 1) overlapped = true;
      order.push_back(i);
      --concurrent;
    });
  }
  bool current = false;
  queue->sync([&] { current = queue->isCurrent(); });
  EXPECT_TRUE(current);
  EXPECT_FALSE(queue->isCurrent());
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

TEST(DispatchQueueTest, SuspendHoldsBlocksUntilAsManyResumes) {
  auto queue = platform::DispatchQueue::createDriven("transitions");
  int ran = 0;
  queue->suspend();
  queue->suspend();
  queue->async([&] { ++ran; });
  EXPECT_EQ(queue->drain(), 0u);
  queue->resume();
  EXPECT_EQ(queue->drain(), 0u);
  queue->resume();
  queue->resume();  // one too many: harmless
  EXPECT_FALSE(queue->isSuspended());
  EXPECT_EQ(queue->drain(), 1u);
  EXPECT_EQ(ran, 1);
  queue->suspend();
  EXPECT_TRUE(queue->isSuspended());
}

TEST(DispatchQueueTest, AfterRunsOnTheQueueWhenTheVirtualClockPassesTheDelay) {
  auto clock = std::make_shared<platform::VirtualClock>();
  auto queue = platform::DispatchQueue::createDriven("timers", clock);
  std::vector<int> ran;
  queue->after(10s, [&] { ran.push_back(10); });
  queue->after(5s, [&] { ran.push_back(5); });
  clock->advance(9s);
  queue->drain();
  EXPECT_EQ(ran, std::vector<int>{5});
  clock->advance(1s);
  queue->drain();
  EXPECT_EQ(ran, (std::vector<int>{5, 10}));
}

TEST(DispatchQueueTest, AfterOnAQueueThatIsGoneRunsNothing) {
  auto clock = std::make_shared<platform::VirtualClock>();
  bool ran = false;
  {
    auto queue = platform::DispatchQueue::create("gone", clock);
    queue->after(1s, [&] { ran = true; });
  }
  clock->advance(2s);
  EXPECT_FALSE(ran);
}

TEST(DispatchQueueTest, LastReferenceDroppedByItsOwnBlockIsSafe) {
  auto queue = platform::DispatchQueue::create("self");
  std::promise<void> done;
  auto* raw = queue.get();
  raw->async([keep = std::move(queue), &done]() mutable {
    keep.reset();
    done.set_value();
  });
  EXPECT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
}

TEST(DispatchQueueDeathTest, AQueueEndedByItsOwnBlockFinishesItsBlocksBeforeTheProcessExits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto queue = platform::DispatchQueue::create("self");
        std::promise<void> dropped;
        auto* raw = queue.get();
        // Both queued before either runs: the first one ends the queue.
        raw->suspend();
        raw->async([keep = std::move(queue), &dropped]() mutable {
          keep.reset();
          dropped.set_value();
        });
        raw->async([] {
          std::this_thread::sleep_for(200ms);
          std::fputs("last block done\n", stderr);
        });
        raw->resume();
        dropped.get_future().wait();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "last block done");
}

TEST(DispatchQueueTest, DrivenQueueRunsUntilStoppedAndSyncFromAnotherThreadWorks) {
  auto queue = platform::DispatchQueue::createDriven("main");
  std::thread other([&] {
    int value = 0;
    queue->sync([&] { value = 42; });
    EXPECT_EQ(value, 42);
    queue->async([&] { queue->stop(); });
  });
  queue->run();
  other.join();
}

TEST(DispatchQueueDeathTest, SyncOntoTheCurrentQueueEndsTheProcess) {
  // The child runs the binary afresh: a forked one would lack the threads that earlier
  // tests left behind, and could wait for them forever.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto queue = platform::DispatchQueue::createDriven("self");
        queue->async([&] { queue->sync([] {}); });
        queue->drain();
      },
      "sync onto the current queue 'self'");
}

TEST(DispatchQueueDeathTest, ABlockThatThrowsEndsTheProcessNamingTheQueue) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto queue = platform::DispatchQueue::create("service.connection");
        queue->async([] { throw std::runtime_error("frame too large"); });
        queue->sync([] {});
      },
      ::testing::ExitedWithCode(EX_SOFTWARE),
      "DispatchQueue 'service.connection': a block threw: frame too large");
  EXPECT_EXIT(
      {
        auto queue = platform::DispatchQueue::createDriven("transitions");
        queue->async([] { throw 7; });
        queue->drain();
      },
      ::testing::ExitedWithCode(EX_SOFTWARE), "DispatchQueue 'transitions': a block threw");
}

TEST(DispatchQueueTest, CurrentIsTheQueueRunningTheCallersBlock) {
  EXPECT_EQ(platform::DispatchQueue::current(), nullptr);
  auto outer = platform::DispatchQueue::createDriven("outer");
  auto inner = platform::DispatchQueue::create("inner");
  std::shared_ptr<platform::DispatchQueue> seenOuter, seenInner, seenAfter;
  outer->async([&] {
    seenOuter = platform::DispatchQueue::current();
    inner->sync([&] { seenInner = platform::DispatchQueue::current(); });
    seenAfter = platform::DispatchQueue::current();
  });
  outer->drain();
  EXPECT_EQ(seenOuter, outer);
  EXPECT_EQ(seenInner, inner);
  EXPECT_EQ(seenAfter, outer);
  EXPECT_EQ(platform::DispatchQueue::current(), nullptr);
}

}  // namespace
