/*
 * Checks that the log-export queue runs at most its given number of tasks at once, on a dispatch
 * queue labelled HLM_REQ_GET_LOG. Waiting tasks start in arrival order, and each user id may have
 * at most one task waiting. HeldExports builds tasks that all block on one condition until
 * release(), so a test can see how many run and in what order before letting them finish.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/testing/WaitUntil.h"
#include "warrend/LogExportQueue.h"

namespace warrend {
namespace {

// Exports that hold their turn until the test lets them go, recording when they run.
class HeldExports {
 public:
  LogExportQueue::Task make(int id) {
    // Counts the running tasks and raises maxRunning with compare-and-swap, so the peak stays
    // exact when tasks start on several threads. A failed exchange reloads seen, and the loop
    // retries only while now is still larger.
    return [this, id] {
      const int now = ++running;
      int seen = maxRunning.load();
      while (now > seen && !maxRunning.compare_exchange_weak(seen, now)) {
      }
      {
        std::unique_lock lock(mutex_);
        started_.push_back(id);
        // Every task from this object waits here until release(); once open_ is set, later tasks
        // pass straight through.
        released_.wait(lock, [&] { return open_; });
        // Stays true only if every task ran on the queue labelled HLM_REQ_GET_LOG. It is updated
        // under the mutex because tasks can run at the same time.
        onExportQueue = onExportQueue && platform::DispatchQueue::current() &&
                        platform::DispatchQueue::current()->label() == "HLM_REQ_GET_LOG";
      }
      --running;
      ++finished;
    };
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    released_.notify_all();
  }
  std::vector<int> started() const {
    std::lock_guard lock(mutex_);
    return started_;
  }

  std::atomic<int> running{0};
  std::atomic<int> maxRunning{0};
  std::atomic<int> finished{0};
  bool onExportQueue = true;

 private:
  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::vector<int> started_;
  bool open_ = false;
};

// Limit 2 with six tasks: two run and four wait, and after release all six finish with a peak of
// exactly 2.
TEST(LogExportQueueTest, AFewRunAtOnceAndTheOthersWaitTheirTurn) {
  const auto queue = LogExportQueue::create(2);
  HeldExports exports;
  for (int id = 0; id < 6; ++id)
    EXPECT_TRUE(queue->submit(static_cast<uid_t>(id), exports.make(id)));

  ASSERT_TRUE(platform::testing::waitUntil([&] { return exports.running == 2; }));
  EXPECT_EQ(queue->waitingCount(), 4u);
  exports.release();
  ASSERT_TRUE(platform::testing::waitUntil([&] { return exports.finished == 6; }));
  EXPECT_EQ(exports.maxRunning, 2);
  EXPECT_EQ(exports.started().size(), 6u);
  EXPECT_TRUE(exports.onExportQueue);
  EXPECT_EQ(queue->waitingCount(), 0u);

  // Once idle, a new export starts at once.
  HeldExports later;
  later.release();
  EXPECT_TRUE(queue->submit(0, later.make(7)));
  EXPECT_TRUE(platform::testing::waitUntil([&] { return later.finished == 1; }));
}

// With a limit of 1, the tasks start strictly one after another, so the start order is the order
// of submission.
TEST(LogExportQueueTest, WaitingExportsStartInTheOrderTheyCame) {
  const auto queue = LogExportQueue::create(1);
  HeldExports exports;
  for (int id = 0; id < 4; ++id)
    EXPECT_TRUE(queue->submit(static_cast<uid_t>(id), exports.make(id)));
  exports.release();
  ASSERT_TRUE(platform::testing::waitUntil([&] { return exports.finished == 4; }));
  EXPECT_EQ(exports.started(), (std::vector<int>{0, 1, 2, 3}));
}

// Limit 1 trace: task 0 runs, so user 501 may queue task 1, and tasks 2 to 19 are refused. User
// 502 queues 100, and 101 is refused. That leaves 2 waiting, and the start order is 0, 1, 100.
TEST(LogExportQueueTest, EachUserHasAtMostOneExportWaiting) {
  const auto queue = LogExportQueue::create(1);
  HeldExports exports;
  constexpr uid_t kFlooder = 501;
  constexpr uid_t kOther = 502;
  // The first runs at once, so it is not waiting: the user may queue one more.
  ASSERT_TRUE(queue->submit(kFlooder, exports.make(0)));
  ASSERT_TRUE(platform::testing::waitUntil([&] { return exports.running == 1; }));
  EXPECT_TRUE(queue->submit(kFlooder, exports.make(1)));
  for (int id = 2; id < 20; ++id) EXPECT_FALSE(queue->submit(kFlooder, exports.make(id))) << id;
  EXPECT_TRUE(queue->submit(kOther, exports.make(100)));
  EXPECT_FALSE(queue->submit(kOther, exports.make(101)));
  EXPECT_EQ(queue->waitingCount(), 2u);

  exports.release();
  ASSERT_TRUE(platform::testing::waitUntil([&] { return exports.finished == 3; }));
  EXPECT_EQ(exports.started(), (std::vector<int>{0, 1, 100}));
  // Once its waiting export has started, the user may ask again.
  EXPECT_TRUE(queue->submit(kFlooder, exports.make(21)));
  EXPECT_TRUE(platform::testing::waitUntil([&] { return exports.finished == 4; }));
}

}  // namespace
}  // namespace warrend
