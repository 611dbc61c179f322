/*
 * Checks that RoundRobinQueue runs the work of its sources in turns, one item per waiting source
 * in each round, with each source's work kept in the order it was posted. The dispatch queue is a
 * driven one, so nothing runs until the test calls drain, and the order can be read from ran_
 * afterwards.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/DispatchQueue.h"
#include "platform/xpc/RoundRobinQueue.h"

namespace platform::xpc {
namespace {

using ::testing::ElementsAre;

class RoundRobinQueueTest : public ::testing::Test {
 protected:
  // Posts work of `source` that records `name`.
  void post(const std::shared_ptr<RoundRobinQueue::Source>& source, std::string name) {
    // The work captures this, which is valid because the fixture outlives every drain.
    turns_->post(source, [this, name] { ran_.push_back(name); });
  }

  // A driven queue runs its work only inside drain, on the test's thread.
  std::shared_ptr<DispatchQueue> queue_ = DispatchQueue::createDriven("turns");
  std::shared_ptr<RoundRobinQueue> turns_ = RoundRobinQueue::create(queue_);
  std::shared_ptr<RoundRobinQueue::Source> busy_ = std::make_shared<RoundRobinQueue::Source>();
  std::shared_ptr<RoundRobinQueue::Source> other_ = std::make_shared<RoundRobinQueue::Source>();
  std::shared_ptr<RoundRobinQueue::Source> late_ = std::make_shared<RoundRobinQueue::Source>();
  std::vector<std::string> ran_;
};

TEST_F(RoundRobinQueueTest, SourcesWithWorkWaitingTakeTurnsEachInItsOwnOrder) {
  for (const char* name : {"busy 1", "busy 2", "busy 3"}) post(busy_, name);
  post(other_, "other 1");
  post(other_, "other 2");
  post(late_, "late 1");
  // drain returns how many items it ran: three from busy, two from other and one from late.
  EXPECT_EQ(queue_->drain(), 6u);
  // Each round takes one item from each source that still has work, in the order the sources first
  // posted.
  EXPECT_THAT(ran_, ElementsAre("busy 1", "other 1", "late 1", "busy 2", "other 2", "busy 3"));
}

TEST_F(RoundRobinQueueTest, WorkPostedWhileItsSourceRunsGoesBehindTheOthersWaiting) {
  turns_->post(busy_, [this] {
    ran_.push_back("busy 1");
    // Another source's work comes while this one runs, and more of this one's.
    post(late_, "late 1");
    post(busy_, "busy 2");
  });
  post(other_, "other 1");
  queue_->drain();
  // late joins the rotation behind other, and busy's second item goes behind both, because it was
  // posted while busy's turn was running.
  EXPECT_THAT(ran_, ElementsAre("busy 1", "other 1", "late 1", "busy 2"));
}

}  // namespace
}  // namespace platform::xpc
