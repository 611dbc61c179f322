#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/frameworks/URLSessionNetworking/RequestScheduler.h"

namespace platform::urlsession {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(RequestSchedulerTest, StartsWithinBothLimitsAndGivesAFreedSlotToTheOldestThatMayTakeIt) {
  RequestScheduler scheduler({.inFlight = 4, .perHost = 2});
  // Three to a, then b, c, b, d.
  for (const auto& [id, host] :
       std::vector<std::pair<RequestScheduler::Id, std::string>>{{1, "a:80"},
                                                                 {2, "a:80"},
                                                                 {3, "a:80"},
                                                                 {4, "b:80"},
                                                                 {5, "c:80"},
                                                                 {6, "b:80"},
                                                                 {7, "d:80"}}) {
    scheduler.add(id, host);
  }
  // a's third waits for a slot of a's; c takes the last slot of all.
  EXPECT_THAT(scheduler.takeStartable(), ElementsAre(1, 2, 4, 5));
  EXPECT_EQ(scheduler.running(), 4u);
  EXPECT_EQ(scheduler.waiting(), 3u);
  EXPECT_THAT(scheduler.takeStartable(), IsEmpty());

  // c's slot: the oldest waiting is a's third, but a is full; b's second is next.
  scheduler.remove(5);
  EXPECT_THAT(scheduler.takeStartable(), ElementsAre(6));
  // One of a's: a's third, older than d.
  scheduler.remove(1);
  EXPECT_THAT(scheduler.takeStartable(), ElementsAre(3));
  // A waiting request that leaves frees nothing; d still waits for a slot.
  scheduler.remove(7);
  EXPECT_THAT(scheduler.takeStartable(), IsEmpty());
  EXPECT_EQ(scheduler.waiting(), 0u);
  // Unknown and already removed ids change nothing.
  scheduler.remove(7);
  scheduler.remove(99);
  EXPECT_EQ(scheduler.running(), 4u);

  for (const RequestScheduler::Id id : {2, 3, 4, 6}) scheduler.remove(id);
  EXPECT_EQ(scheduler.running(), 0u);
  scheduler.add(8, "a:80");
  EXPECT_THAT(scheduler.takeStartable(), ElementsAre(8));
}

}  // namespace
}  // namespace platform::urlsession
