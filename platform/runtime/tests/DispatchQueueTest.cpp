#include <gtest/gtest.h>
#include <sysexits.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/VirtualClock.h"

using namespace std::chrono_literals;

namespace {

// Runs `ending` on a new queue whose last reference it drops first, and queues `queued`
// behind it if there is one: the queue's worker goes on alone. Returns once the queue
// has ended.
void endOnItsOwnThread(platform::DispatchQueue::Block ending,
                       platform::DispatchQueue::Block queued = nullptr) {
  auto queue = platform::DispatchQueue::create("lone");
  std::promise<void> released;
  std::promise<void> ended;
  queue->async([keep = queue, released = released.get_future().share(), &ended, ending]() mutable {
    released.wait();  // until the caller's reference is gone, so this one is the last
    keep.reset();
    ended.set_value();
    ending();
  });
  if (queued) queue->async(std::move(queued));
  queue.reset();
  released.set_value();
  ended.get_future().wait();
}

// A child whose exit hangs is ended by SIGALRM, failing its test instead of holding up the
// run for ever. Far above the exit's own bound.
void limitChildRun() { ::alarm(60); }

// Makes the calling thread, as it ends, report that and then wait for `lock`.
void takeLockAtThreadEnd(std::mutex& lock, std::promise<void>& ending) {
  struct Taker {
    std::mutex* lock = nullptr;
    std::promise<void>* ending = nullptr;
    ~Taker() {
      if (lock == nullptr) return;
      ending->set_value();
      std::lock_guard hold(*lock);
    }
  };
  thread_local Taker taker;
  taker.lock = &lock;
  taker.ending = &ending;
}

// A static that says when it is destroyed.
struct Witness {
  std::atomic<bool> alive{true};
  ~Witness() {
    alive = false;
    std::fputs("static destroyed\n", stderr);
  }
};

Witness& witness() {
  static Witness instance;
  return instance;
}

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

// A thread that must not wait lets go of a queue's last reference while the queue's worker
// is busy: the drop returns at once, and the worker still runs every block on its own.
TEST(DispatchQueueTest, AQueueEndedWithoutWaitingRunsItsBlocksOnItsOwnWorker) {
  auto queue = platform::DispatchQueue::create("left to its worker");
  std::promise<void> release;
  std::promise<void> queuedRan;
  queue->async([released = release.get_future().share()] { released.wait(); });
  queue->async([&queuedRan] { queuedRan.set_value(); });
  auto ended = std::async(std::launch::async, [queue = std::move(queue)]() mutable {
    const platform::DispatchQueue::EndWithoutWaitingScope noWait;
    // A nested scope's end leaves the outer one in force.
    { const platform::DispatchQueue::EndWithoutWaitingScope nested; }
    queue.reset();
  });
  EXPECT_EQ(ended.wait_for(5s), std::future_status::ready);
  release.set_value();
  EXPECT_EQ(queuedRan.get_future().wait_for(5s), std::future_status::ready);
  ended.wait();

  // Once the scope has ended, the thread waits again.
  { const platform::DispatchQueue::EndWithoutWaitingScope over; }
  auto waited = platform::DispatchQueue::create("waited for");
  std::atomic<bool> ran{false};
  waited->async([&ran] {
    std::this_thread::sleep_for(20ms);
    ran = true;
  });
  waited.reset();
  EXPECT_TRUE(ran);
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

// Ends a new queue on its own thread with a block queued behind that, after long enough
// for an exit that does not wait to destroy the statics, says whether the witness lives.
void endLeavingAWatcher() {
  endOnItsOwnThread(
      [] {},
      [] {
        std::this_thread::sleep_for(300ms);
        std::fputs(witness().alive ? "block ran with the static\n" : "block ran without it\n",
                   stderr);
      });
}

TEST(DispatchQueueDeathTest, TheMainThreadsExitWaitsForALoneWorkerBeforeAnythingElse) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        limitChildRun();
        std::promise<void> firstDone;
        endOnItsOwnThread([] {}, [&] { firstDone.set_value(); });
        firstDone.get_future().wait();
        endLeavingAWatcher();
        // Both made after every queue ended.
        witness();
        std::atexit([] { std::fputs("exit handler ran\n", stderr); });
        std::exit(0);
      },
      ::testing::ExitedWithCode(0),
      "block ran with the static\n(.|\n)*exit handler ran\n(.|\n)*static destroyed");
}

TEST(DispatchQueueDeathTest, AnotherThreadsExitWaitsForALoneWorkerBeforeTheStaticsMadeBefore) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        limitChildRun();
        witness();
        endLeavingAWatcher();
        std::thread([] { std::exit(0); }).join();
      },
      ::testing::ExitedWithCode(0), "block ran with the static\n(.|\n)*static destroyed");
}

TEST(DispatchQueueDeathTest, AThreadEndThatNeedsALockTheExitHoldsHoldsUpNeitherExitNorQueues) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        limitChildRun();
        std::mutex heldByExit;
        heldByExit.lock();
        std::promise<void> stuck;
        endOnItsOwnThread([] {}, [&] { takeLockAtThreadEnd(heldByExit, stuck); });
        stuck.get_future().wait();
        // Another queue ending on its own thread does not wait for the stuck worker.
        std::promise<void> ran;
        endOnItsOwnThread([] {}, [&] { ran.set_value(); });
        ran.get_future().wait();
        std::fputs("later queue ran\n", stderr);
        // Nor does the exit wait past its bound.
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "later queue ran");
}

TEST(DispatchQueueDeathTest, TheExitDoesNotWaitForALoneWorkerWithNothingQueued) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        limitChildRun();
        std::mutex heldByExit;
        heldByExit.lock();
        std::promise<void> stuck;
        // Its thread would never end, but it owes no block.
        endOnItsOwnThread([&] { takeLockAtThreadEnd(heldByExit, stuck); });
        stuck.get_future().wait();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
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
