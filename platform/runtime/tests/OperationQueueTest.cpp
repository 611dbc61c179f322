/*
 * Tests OperationQueue as a serial queue of closures: operations run one at a time in the order
 * added. suspend() stops new starts without interrupting the running one, and
 * cancelAllOperations() discards unstarted work. waitUntilAllOperationsAreFinished() blocks the
 * caller until the queue is empty.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <vector>

#include "platform/runtime/OperationQueue.h"

namespace {

using platform::OperationQueue;

TEST(OperationQueueTest, RunsOperationsOneAtATimeInOrder) {
  auto queue = OperationQueue::create("ConnectionRules");
  std::vector<int> order;
  std::atomic<int> running{0};
  bool overlapped = false;
  for (int i = 0; i < 50; ++i) {
    queue->addOperation([&, i] {
      // A second operation entering while another is still inside would push running above 1.
      if (++running > 1) overlapped = true;
      order.push_back(i);
      --running;
    });
  }
  queue->waitUntilAllOperationsAreFinished();
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
  EXPECT_EQ(queue->operationCount(), 0u);
}

TEST(OperationQueueTest, CreatedSuspendedItHoldsOperationsUntilOneResume) {
  // The second argument creates the queue suspended, so both operations stay counted but unrun
  // until resume.
  auto queue = OperationQueue::create("VpnSessionManagerTransitions", true);
  std::atomic<int> ran{0};
  queue->addOperation([&] { ++ran; });
  queue->addOperation([&] { ++ran; });
  queue->suspend();  // suspending again changes nothing
  EXPECT_TRUE(queue->isSuspended());
  EXPECT_EQ(queue->operationCount(), 2u);
  EXPECT_EQ(ran, 0);

  queue->resume();
  queue->waitUntilAllOperationsAreFinished();
  EXPECT_EQ(ran, 2);
  queue->resume();  // and resuming twice is harmless
  EXPECT_FALSE(queue->isSuspended());
}

TEST(OperationQueueTest, SuspendLetsTheRunningOperationFinishAndStartsNoOther) {
  auto queue = OperationQueue::create("IpChangeSchedulerQueue");
  std::promise<void> started;
  std::promise<void> release;
  std::atomic<int> ran{0};
  queue->addOperation([&] {
    // The two promises pin the order: the first operation is known to be running before suspend,
    // and is released only after it.
    started.set_value();
    release.get_future().wait();
    ++ran;
  });
  queue->addOperation([&] { ++ran; });
  started.get_future().wait();
  queue->suspend();
  release.set_value();
  // The running one finishes; the second waits for the resume.
  while (queue->operationCount() != 1u) std::this_thread::yield();
  EXPECT_EQ(ran, 1);
  queue->resume();
  queue->waitUntilAllOperationsAreFinished();
  EXPECT_EQ(ran, 2);
}

TEST(OperationQueueTest, CancelDropsWhatHasNotStarted) {
  auto queue = OperationQueue::create("xpclistener.operations", true);
  auto captured = std::make_shared<int>(0);
  std::weak_ptr<int> watch = captured;
  bool ran = false;
  // The closure holds the only other copy of captured, so watch expiring right after cancel shows
  // the dropped operation was destroyed, not kept until resume.
  queue->addOperation([&ran, captured] { ran = true; });
  captured.reset();
  queue->cancelAllOperations();
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(queue->operationCount(), 0u);
  queue->resume();
  queue->waitUntilAllOperationsAreFinished();
  EXPECT_FALSE(ran);
}

TEST(OperationQueueDeathTest, WaitingFromItsOwnOperationEndsTheProcess) {
  // The child runs the binary afresh: a forked one would lack the threads that earlier
  // tests left behind, and could wait for them forever.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child must die with a message naming the queue it tried to wait on.
  EXPECT_DEATH(
      {
        auto queue = OperationQueue::create("self");
        queue->addOperation([&] { queue->waitUntilAllOperationsAreFinished(); });
        queue->waitUntilAllOperationsAreFinished();
      },
      "waiting for 'self' from one of its own operations");
}

}  // namespace
